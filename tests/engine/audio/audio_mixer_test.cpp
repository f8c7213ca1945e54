/*
 * Tests the mixer by registering fake sources that fill each pulled frame with one constant, so
 * the expected mix is plain arithmetic on those constants. Each mix call names the output channels
 * and rate, and the sources answer through their frame callback. Pull counters on the fakes
 * separate a source that was asked and left out from one that was never asked.
 */
#include "engine/audio/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kest::engine {
namespace {

using Info = AudioMixer::Source::AudioFrameInfo;

// Answers every pull with one constant value in every sample.
class ConstantSource final : public AudioMixer::Source {
 public:
  ConstantSource(int16_t value, std::size_t channels, Info info = Info::Normal, int rate_override = 0)
      : value_(value), channels_(channels), info_(info), rate_override_(rate_override) {}

  Info get_audio_frame_with_info(int sample_rate_hz, AudioFrame* frame) override {
    ++pulls;
    const int rate = rate_override_ != 0 ? rate_override_ : sample_rate_hz;
    // A frame covers 10 ms, hence rate / 100 samples per channel: 480 at 48 kHz, 441 when the
    // override is 44100.
    std::vector<int16_t> data(static_cast<std::size_t>(rate / 100) * channels_, value_);
    frame->update_frame(0, data.data(), rate / 100, rate, AudioFrame::SpeechType::Normal,
                        AudioFrame::VadActivity::Unknown, channels_);
    return info_;
  }
  int ssrc() const override { return 1; }
  int preferred_sample_rate() const override { return 48000; }

  int pulls = 0;

 private:
  int16_t value_;
  std::size_t channels_;
  Info info_;
  // Zero means answer at the requested rate; any other value makes the frame disagree with the
  // request.
  int rate_override_;
};

TEST(AudioMixer, AddsSourcesAtTheRequestedRateAndChannels) {
  auto mixer = AudioMixer::create();
  ConstantSource mono(1000, 1);
  ConstantSource stereo(-300, 2);
  ASSERT_TRUE(mixer->add_source(&mono));
  ASSERT_TRUE(mixer->add_source(&stereo));
  // Adding a source twice is refused, otherwise the mono value would count double in the sums
  // below.
  EXPECT_FALSE(mixer->add_source(&mono));

  AudioFrame out;
  mixer->mix(2, 16000, &out);
  EXPECT_EQ(out.sample_rate_hz, 16000);
  EXPECT_EQ(out.samples_per_channel, 160u);
  EXPECT_EQ(out.num_channels, 2u);
  ASSERT_FALSE(out.muted());
  // The mono 1000 goes to both output channels and meets -300 in each, giving 700.
  for (int16_t sample : out.data()) ASSERT_EQ(sample, 700);

  // Stereo into mono is averaged per frame.
  mixer->mix(1, 48000, &out);
  for (int16_t sample : out.data()) ASSERT_EQ(sample, 700);
}

TEST(AudioMixer, LeavesOutSilentBrokenAndMisshapenSources) {
  auto mixer = AudioMixer::create();
  ConstantSource muted(5000, 2, Info::Muted);
  ConstantSource broken(5000, 2, Info::Error);
  ConstantSource wrong_rate(5000, 2, Info::Normal, 44100);
  ConstantSource good(123, 2);
  for (auto* source : {&muted, &broken, &wrong_rate, &good}) mixer->add_source(source);

  AudioFrame out;
  mixer->mix(2, 48000, &out);
  // Exactly 123 shows that none of the 5000-valued sources leaked into the sum.
  for (int16_t sample : out.data()) ASSERT_EQ(sample, 123);
  EXPECT_EQ(muted.pulls, 1);
  EXPECT_EQ(broken.pulls, 1);

  mixer->remove_source(&good);
  mixer->mix(2, 48000, &out);
  // Three sources are still registered, but none delivers a usable frame, so the result is flagged
  // muted.
  EXPECT_TRUE(out.muted());
  EXPECT_EQ(good.pulls, 1);
  EXPECT_EQ(mixer->source_count(), 3u);
}

TEST(AudioMixer, WithoutSourcesGivesMutedSilence) {
  auto mixer = AudioMixer::create();
  AudioFrame out;
  mixer->mix(2, 48000, &out);
  EXPECT_TRUE(out.muted());
  EXPECT_EQ(out.samples_per_channel, 480u);
  EXPECT_TRUE(std::all_of(out.data().begin(), out.data().end(), [](int16_t s) { return s == 0; }));
}

TEST(AudioMixer, LimitsLoudSumsInsteadOfWrappingAndRecovers) {
  auto mixer = AudioMixer::create();
  ConstantSource a(30000, 1);
  ConstantSource b(30000, 1);
  mixer->add_source(&a);
  mixer->add_source(&b);
  AudioFrame out;
  mixer->mix(1, 48000, &out);
  for (int16_t sample : out.data()) {
    // The raw sum is 60000, which would wrap to -5536 in 16 bits. The lower bound also rules out
    // turning the mix down below a single source's level.
    ASSERT_GT(sample, 30000);
    ASSERT_LE(sample, 32767);
  }
  // Once the sum is quiet again the gain climbs back to unity.
  mixer->remove_source(&b);
  // 200 mixes of 10 ms give the gain two seconds of audio to recover.
  for (int i = 0; i < 200; ++i) mixer->mix(1, 48000, &out);
  EXPECT_EQ(out.data()[0], 30000);
}

}  // namespace
}  // namespace kest::engine
