/*
 * Drives the transport by calling its audio device callbacks directly, with no sound device behind
 * them. In the playout direction a remote source is pushed one block, which the transport pulls
 * through the mixer into the caller's buffer. In the recording direction a block goes in and comes
 * out at the registered sinks. Both directions work in 10 ms blocks of 480 frames at 48 kHz.
 */
#include "engine/audio/mixer_audio_transport.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/remote_audio_source.hpp"

namespace kest::engine {
namespace {

// Keeps the last block only, as each call overwrites the samples, while the count shows how often
// the sink was called.
class RecordingCollector final : public AudioRecordingSink {
 public:
  void on_recorded_audio(const AudioFrame& frame) override {
    ++blocks;
    rate = frame.sample_rate_hz;
    channels = frame.num_channels;
    samples.assign(frame.data().begin(), frame.data().end());
  }
  int blocks = 0;
  int rate = 0;
  std::size_t channels = 0;
  std::vector<int16_t> samples;
};

TEST(MixerAudioTransport, PlayoutIsPulledFromTheMixer) {
  auto mixer = AudioMixer::create();
  RemoteAudioSource track(3, 48000, 1);
  mixer->add_source(&track);
  std::vector<int16_t> block(480, 2500);
  track.push(block.data(), block.size());
  MixerAudioTransport transport(mixer);

  // Room for 480 stereo frames; the -1 filling makes a sample left unwritten fail the comparison
  // with 2500.
  std::vector<int16_t> out(960, -1);
  std::size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(transport.need_more_play_data(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(written, 480u);
  EXPECT_EQ(elapsed, -1);
  EXPECT_EQ(ntp, -1);
  for (int16_t sample : out) ASSERT_EQ(sample, 2500);

  // The track has nothing more: silence, still a full block.
  ASSERT_EQ(transport.need_more_play_data(480, 4, 2, 48000, out.data(), written, nullptr, nullptr), 0);
  EXPECT_EQ(written, 480u);
  for (int16_t sample : out) ASSERT_EQ(sample, 0);
  // The mixer was given a plain pointer and outlives the track, which is destroyed first, so the
  // track must be taken out here.
  mixer->remove_source(&track);
}

TEST(MixerAudioTransport, RecordedBlocksReachEverySinkUntilRemoved) {
  MixerAudioTransport transport(AudioMixer::create());
  RecordingCollector first;
  RecordingCollector second;
  transport.add_recording_sink(&first);
  transport.add_recording_sink(&second);
  // Adding a sink twice must not deliver twice: the count below stays 1, and a single removal
  // later stops it.
  transport.add_recording_sink(&first);
  std::vector<int16_t> block(480, 77);
  uint32_t level = 5;
  ASSERT_EQ(transport.recorded_data_is_available(block.data(), 480, 2, 1, 48000, 0, 0, 0, false, level), 0);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(first.blocks, 1);
  EXPECT_EQ(second.blocks, 1);
  EXPECT_EQ(first.rate, 48000);
  EXPECT_EQ(first.channels, 1u);
  EXPECT_EQ(first.samples, block);

  transport.remove_recording_sink(&first);
  transport.recorded_data_is_available(block.data(), 480, 2, 1, 48000, 0, 0, 0, false, level);
  EXPECT_EQ(first.blocks, 1);
  EXPECT_EQ(second.blocks, 2);

  // A sample size that does not match the channel count is refused.
  EXPECT_EQ(transport.recorded_data_is_available(block.data(), 480, 2, 2, 48000, 0, 0, 0, false, level), -1);
  EXPECT_EQ(second.blocks, 2);
}

}  // namespace
}  // namespace kest::engine
