#include "engine/audio/audio_streams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/audio/tone.hpp"

namespace kest::engine {
namespace {

// The whole audio road without the network: the device's recording reaches
// a microphone track, is sent as Opus, received into the playout mixer and
// pulled by the device.
class AudioRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    track_ = std::make_shared<AudioTrack>("mic", microphone_);
    auto receive = AudioReceiveStream::create(1234, 2, mixer_);
    ASSERT_TRUE(receive);
    receive_ = *receive;
    auto send = AudioSendStream::create(track_, 2, 64000, [this](const OpusPacket& packet) {
      ++packets_;
      receive_->on_packet(packet.payload);
    });
    ASSERT_TRUE(send);
    send_ = std::move(*send);
  }

  // Records `blocks` 10 ms blocks of the tone (mono, as a microphone gives)
  // and plays out as many stereo blocks; returns what was played.
  std::vector<int16_t> run(testing::Tone& tone, int blocks) {
    std::vector<int16_t> recorded(480);
    std::vector<int16_t> block(960);
    std::vector<int16_t> played;
    for (int i = 0; i < blocks; ++i) {
      tone.fill(recorded.data(), 480, 1);
      uint32_t level = 0;
      transport_->recorded_data_is_available(recorded.data(), 480, 2, 1, 48000, 0, 0, 0, false, level);
      std::size_t written = 0;
      transport_->need_more_play_data(480, 4, 2, 48000, block.data(), written, nullptr, nullptr);
      played.insert(played.end(), block.begin(), block.end());
    }
    return played;
  }

  std::shared_ptr<AudioMixer> mixer_ = AudioMixer::create();
  std::shared_ptr<MixerAudioTransport> transport_ = std::make_shared<MixerAudioTransport>(mixer_);
  std::shared_ptr<MicrophoneSource> microphone_ = std::make_shared<MicrophoneSource>(transport_, AudioOptions{});
  std::shared_ptr<AudioTrack> track_;
  std::shared_ptr<AudioReceiveStream> receive_;
  std::unique_ptr<AudioSendStream> send_;
  int packets_ = 0;
};

TEST_F(AudioRoad, ARecordedToneIsPlayedOutWithItsFrequency) {
  testing::Tone tone(660, 48000);
  auto played = run(tone, 100);
  EXPECT_EQ(packets_, 50);
  std::span<const int16_t> steady(played.begin() + 9600, played.end());
  EXPECT_NEAR(testing::measure_frequency(steady, 2, 48000), 660, 7);
  EXPECT_EQ(mixer_->source_count(), 1u);
  receive_.reset();
  EXPECT_EQ(mixer_->source_count(), 0u);
}

TEST_F(AudioRoad, ADisabledTrackSendsSilenceAndVolumeZeroPlaysNone) {
  testing::Tone tone(660, 48000);
  track_->set_enabled(false);
  auto played = run(tone, 50);
  EXPECT_EQ(packets_, 25);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return std::abs(s) < 50; }));

  track_->set_enabled(true);
  receive_->set_volume(0);
  played = run(tone, 50);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; }));
}

}  // namespace
}  // namespace kest::engine
