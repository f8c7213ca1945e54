// Local listening of a film: the capped queue and the mixer's 10 ms frames.
#include <gtest/gtest.h>

#include <numeric>

#include "call/media/film_playout.hpp"

namespace kest::call {
namespace {

// The values count up so that a sample tells its place in the queue. The last one must fit 16
// bits: 10000 samples from 20000 end at 29999.
std::vector<std::int16_t> counting(std::size_t count, int first = 0) {
  std::vector<std::int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), static_cast<std::int16_t>(first));
  return samples;
}

TEST(FilmPlayoutTest, AFullQueueKeepsTheNewest24000Samples) {
  FilmPlayout playout;
  playout.push(counting(20000));
  playout.push(counting(10000, 20000));
  EXPECT_EQ(playout.queued(), FilmPlayout::max_samples);
  // 30000 samples were pushed and 24000 fit, so the oldest 6000 went and the first one left is
  // 6000.
  EXPECT_EQ(playout.take(2), (std::vector<std::int16_t>{6000, 6001}));
  playout.clear();
  EXPECT_TRUE(playout.take(10).empty());
}

TEST(FilmPlayoutTest, MixerFramesPickSourceFramesForTheTargetRateScaledByTheVolume) {
  struct Pick {
    std::size_t frame;
    int left, right;
  };
  // The queued field counts single samples, two for each stereo frame. An expected pick is source
  // frame (frame * 480 / frames per 10 ms), rounded down: at 16000 Hz frame 159 reads 159 * 480 /
  // 160 = 477.
  struct Case {
    std::uint32_t rate;
    float volume;
    std::size_t queued;
    std::vector<Pick> picks;
  };
  // Source frame i holds left = i, right = i + 1000.
  const std::vector<Case> cases{
      {48000, 1.0f, 960, {{0, 0, 1000}, {1, 1, 1001}, {479, 479, 1479}}},
      {16000, 1.0f, 960, {{0, 0, 1000}, {1, 3, 1003}, {159, 477, 1477}}},           // every third
      {48000, 0.5f, 960, {{10, 5, 505}, {479, 239, 739}}},                          // half as loud
      {48000, 0.0f, 960, {{10, 0, 0}, {479, 0, 0}}},                                // silent locally
      {48000, 3.0f, 960, {{10, 10, 1010}}},                                         // stored as 1
      {48000, 1.0f, 100, {{0, 0, 1000}, {49, 49, 1049}, {50, 0, 0}, {479, 0, 0}}},  // missing frames are silence
      {44100, 1.0f, 960, {{0, 0, 1000}, {440, 478, 1478}}},                         // 440 * 480 / 441
  };
  for (const auto& c : cases) {
    auto playout = std::make_shared<FilmPlayout>();
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 480; ++i)
      samples.insert(samples.end(), {static_cast<std::int16_t>(i), static_cast<std::int16_t>(i + 1000)});
    // Cuts the queue short for the case with missing frames: 100 samples are 50 stereo frames, so
    // frame 49 is the last with sound.
    samples.resize(c.queued);
    playout->push(samples);
    playout->set_volume(c.volume);
    FilmMixerSource source(playout, 7);
    const auto frame = source.get_audio_frame(c.rate);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->sample_rate, c.rate);
    EXPECT_EQ(frame->channels, 2u);
    EXPECT_EQ(frame->samples_per_channel, c.rate / 100);
    ASSERT_EQ(frame->samples.size(), c.rate / 100 * 2);
    for (const auto& pick : c.picks) {
      EXPECT_EQ(frame->samples[pick.frame * 2], pick.left) << c.rate << " frame " << pick.frame;
      EXPECT_EQ(frame->samples[pick.frame * 2 + 1], pick.right) << c.rate << " frame " << pick.frame;
    }
    // One mixer frame uses up 10 ms of the queue, 960 samples, whatever the target rate. At 16000
    // Hz the skipped source frames are gone too.
    EXPECT_EQ(playout->queued(), 0u);
    EXPECT_FALSE(source.get_audio_frame(c.rate).has_value());  // nothing queued: silence
  }
}

TEST(FilmPlayoutTest, LoudSamplesAreClampedAndIdsNeverRepeat) {
  auto playout = std::make_shared<FilmPlayout>();
  // A single stereo frame at both ends of the 16-bit range. It must come through unchanged at the
  // default volume.
  playout->push(std::vector<std::int16_t>{32767, -32768});
  FilmMixerSource source(playout, 1);
  const auto frame = source.get_audio_frame(48000);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->samples[0], 32767);
  EXPECT_EQ(frame->samples[1], -32768);
  EXPECT_NE(next_mixer_ssrc(), next_mixer_ssrc());
}

TEST(FilmPlayoutTest, TheMixerIsCheckedAtMostOnceASecond) {
  FilmPlayout playout;
  const auto now = std::chrono::steady_clock::now();
  // Times are passed in, so nothing sleeps. The second runs from the last check that was due: 1900
  // ms is only 900 after the one at 1000, while 2000 is exactly one second after it.
  EXPECT_FALSE(playout.due_for_check(now));
  EXPECT_TRUE(playout.due_for_check(now + std::chrono::milliseconds(1000)));
  EXPECT_FALSE(playout.due_for_check(now + std::chrono::milliseconds(1900)));
  EXPECT_TRUE(playout.due_for_check(now + std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace kest::call
