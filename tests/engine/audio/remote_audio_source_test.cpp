/*
 * Checks a buffer that takes interleaved samples in pushes of any size and gives them to the mixer
 * in 10 ms frames. Each test pushes known samples, pulls frames at the mixer's rate and compares
 * content, remaining length, pitch or level.
 */
#include "engine/audio/remote_audio_source.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/tone.hpp"

namespace kest::engine {
namespace {

using Info = AudioMixer::Source::AudioFrameInfo;

TEST(RemoteAudioSource, PlaysWhatArrivedTenMillisecondsAtATime) {
  RemoteAudioSource source(7, 48000, 2);
  EXPECT_EQ(source.ssrc(), 7);
  EXPECT_EQ(source.preferred_sample_rate(), 48000);
  // In stereo, 960 samples are 480 frames, or 10 ms. The second push of 500 samples adds 250
  // frames, the remainder expected below.
  std::vector<int16_t> block(960);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i);
  source.push(block.data(), block.size());
  source.push(block.data(), 500);  // less than 10 ms

  AudioFrame frame;
  ASSERT_EQ(source.get_audio_frame_with_info(48000, &frame), Info::Normal);
  ASSERT_EQ(frame.samples(), 960u);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(frame.data()[i], block[i]);
  EXPECT_EQ(source.buffered_frames(), 250u);
  // Not a whole 10 ms left: nothing to play yet, and nothing is lost.
  EXPECT_EQ(source.get_audio_frame_with_info(48000, &frame), Info::Muted);
  EXPECT_EQ(source.buffered_frames(), 250u);
}

TEST(RemoteAudioSource, ConvertsToTheMixersRateKeepingTheTone) {
  RemoteAudioSource source(1, 48000, 1);
  testing::Tone tone(440, 48000);
  std::vector<int16_t> block(480);
  AudioFrame frame;
  std::vector<int16_t> played;
  // Every 480 samples pushed come out as 160, giving half a second in all. Measuring across the
  // joined blocks also exercises the converter's continuity between calls.
  for (int i = 0; i < 50; ++i) {
    tone.fill(block.data(), 480, 1);
    source.push(block.data(), block.size());
    ASSERT_EQ(source.get_audio_frame_with_info(16000, &frame), Info::Normal);
    ASSERT_EQ(frame.samples_per_channel, 160u);
    played.insert(played.end(), frame.data().begin(), frame.data().end());
  }
  EXPECT_NEAR(testing::measure_frequency(played, 1, 16000), 440, 2);
}

TEST(RemoteAudioSource, DropsTheOldestSoundBeyondItsLimit) {
  RemoteAudioSource source(1, 48000, 1);
  std::vector<int16_t> second(48000, 1);
  // Marks the newest sample. Finding 99 at the end of the last full frame shows that the overflow
  // was taken from the front.
  second.back() = 99;
  source.push(second.data(), second.size());
  EXPECT_EQ(source.buffered_frames(), 48000u * RemoteAudioSource::kMaxBufferedMs / 1000);
  AudioFrame frame;
  for (int i = 0; i < RemoteAudioSource::kMaxBufferedMs / 10; ++i) source.get_audio_frame_with_info(48000, &frame);
  EXPECT_EQ(frame.data().back(), 99);
}

TEST(RemoteAudioSource, ScalesByTheTrackVolumeClamped) {
  struct Case {
    double volume;
    int16_t expected;
  };
  // The samples are 1000, so 0.5 gives 500 and -1 counts as 0. Both 12.5 and 100 give 10000, a
  // ceiling of ten times.
  for (auto [volume, expected] : {Case{0.5, 500}, Case{0, 0}, Case{-1, 0}, Case{12.5, 10000}, Case{100, 10000}}) {
    RemoteAudioSource source(1, 48000, 1);
    std::vector<int16_t> block(480, 1000);
    source.push(block.data(), block.size());
    source.set_volume(volume);
    AudioFrame frame;
    ASSERT_EQ(source.get_audio_frame_with_info(48000, &frame), Info::Normal);
    EXPECT_EQ(frame.data()[0], expected) << "volume " << volume;
  }
}

}  // namespace
}  // namespace kest::engine
