// Sound through the typed wrapper: a native audio source heard through the
// playout mixer on the other side of a loopback pair, the source's pacing
// and refusals, a playout source of the program's own, and the device
// controller choosing a private null sink of the sound server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/audio/pulse_recorder.hpp"
#include "engine/audio/tone.hpp"
#include "loopback_pair.hpp"

namespace kest::rtc::testing {
namespace {

using engine::testing::measure_frequency;
using engine::testing::pactl;
using engine::testing::PulseRecorder;
using engine::testing::Tone;

AudioFrame tone_block(Tone& tone, std::uint32_t rate, std::uint32_t channels, std::uint32_t frames) {
  AudioFrame frame{std::vector<std::int16_t>(std::size_t(frames) * channels), rate, channels, frames};
  tone.fill(frame.data.data(), frames, channels);
  return frame;
}

// A null sink of this test alone, gone with the object.
class PrivateSink {
 public:
  explicit PrivateSink(const std::string& purpose) : name("kest_" + purpose + "_" + std::to_string(::getpid())) {
    module_ = pactl("load-module module-null-sink sink_name=" + name);
  }
  ~PrivateSink() {
    if (!module_.empty()) pactl("unload-module " + module_);
  }
  bool loaded() const { return !module_.empty(); }
  const std::string name;

 private:
  std::string module_;
};

// The tone's frequency on a sink's monitor over half a second; 0 for silence.
double heard_on(const std::string& sink) {
  auto samples = PulseRecorder::record(sink + ".monitor", 24000, 3s);
  if (samples.empty()) return 0;
  const auto loudest = std::ranges::max(samples, {}, [](std::int16_t s) { return std::abs(int(s)); });
  if (std::abs(int(loudest)) < 500) return 0;
  return measure_frequency(samples, 1, 48000);
}

// Plays on a private sink through the controller; gives the device back after.
class Speaker {
 public:
  Speaker(AudioDeviceController controller, const std::string& sink) : controller_(std::move(controller)) {
    controller_.set_playout_enabled(true);
    acquired_ = controller_.acquire_platform_adm();
    selected_ = acquired_ && controller_.set_playout_device_by_id(sink);
  }
  ~Speaker() {
    if (acquired_) controller_.release_platform_adm();
    controller_.set_playout_enabled(false);
  }
  bool ready() const { return selected_; }

 private:
  AudioDeviceController controller_;
  bool acquired_ = false;
  bool selected_ = false;
};

// Pushes 10 ms blocks of a 440 Hz tone, paced by the source's queue.
asio::awaitable<void> play_tone(NativeAudioSource source, const std::atomic<bool>& stop) {
  Tone tone(440, 48000);
  while (!stop) {
    if (!co_await source.capture_frame(tone_block(tone, 48000, 2, 480))) co_return;
  }
}

class AudioPair : public LoopbackPair {};

TEST_F(AudioPair, ASourcesToneIsHeardThroughThePlayoutMixer) {
  ASSERT_TRUE(a && b);
  PrivateSink sink("rtc_tone");
  ASSERT_TRUE(sink.loaded());
  Speaker speaker(factory.audio_device_controller(), sink.name);
  ASSERT_TRUE(speaker.ready());

  NativeAudioSource source({}, 48000, 2, 100);
  ASSERT_TRUE(a->pc.add_transceiver(factory.create_audio_track("film", source),
                                    {.direction = RtpTransceiverDirection::SendOnly, .stream_ids = {"film"}}));
  std::atomic<bool> stop{false};
  Executor producer;
  auto played = asio::co_spawn(producer.io(), play_tone(source, stop), asio::use_future);
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  ensure_playout();
  EXPECT_NEAR(heard_on(sink.name), 440, 10);
  stop = true;
  EXPECT_EQ(played.wait_for(5s), std::future_status::ready);
}

// A playout source of the program's own, played as the mixer asks.
class TonePlayout final : public PlayoutSource {
 public:
  TonePlayout(std::int32_t ssrc, double frequency) : ssrc_(ssrc), frequency_(frequency) {}
  std::int32_t ssrc() const override { return ssrc_; }
  std::uint32_t preferred_sample_rate() const override { return 48000; }
  std::optional<AudioFrame> get_audio_frame(std::uint32_t rate) override {
    if (!tone_) tone_.emplace(frequency_, static_cast<int>(rate));
    return tone_block(*tone_, rate, 2, rate / 100);
  }

 private:
  std::int32_t ssrc_;
  double frequency_;
  std::optional<Tone> tone_;
};

TEST(PlayoutSources, AreHeardUntilRemoved) {
  auto factory = loopback_factory();
  PrivateSink sink("rtc_playout");
  ASSERT_TRUE(sink.loaded());
  Speaker speaker(factory.audio_device_controller(), sink.name);
  ASSERT_TRUE(speaker.ready());
  constexpr std::int32_t ssrc = 0x4b455354;
  add_playout_source(std::make_shared<TonePlayout>(ssrc, 660));
  ensure_playout();
  EXPECT_NEAR(heard_on(sink.name), 660, 10);
  remove_playout_source(ssrc);
  heard_on(sink.name);  // what the device still held
  EXPECT_EQ(heard_on(sink.name), 0);
}

struct CaptureCase {
  const char* name;
  std::uint32_t queue_ms;
  AudioFrame frame;
  std::optional<std::string> error;  // none: taken
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

std::vector<CaptureCase> capture_cases() {
  const auto silence = [](std::uint32_t rate, std::uint32_t samples) {
    return AudioFrame{std::vector<std::int16_t>(samples), rate, 2, samples / 2};
  };
  return {
      {"ten_ms_without_a_queue", 0, silence(48000, 960), std::nullopt},
      {"odd_sample_count", 0, silence(48000, 959), "frame.data length not divisible by channel count"},
      {"short_block_without_a_queue", 0, silence(48000, 958),
       "direct capture requires 10ms frames: got 479 frames, expected 480"},
      {"empty_block_without_a_queue", 0, silence(48000, 0),
       "direct capture requires 10ms frames: got 0 frames, expected 480"},
      {"another_rate", 0, silence(44100, 882), "sample_rate and num_channels don't match"},
      {"another_rate_queued", 100, silence(44100, 882), "sample_rate and num_channels don't match"},
      {"empty_block_queued", 100, silence(48000, 0), std::nullopt},
      {"larger_than_the_queue", 100, silence(48000, 9600 * 2 + 960), std::nullopt},
  };
}

class NativeAudioCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(NativeAudioCapture, TakesOrRefusesWithTheTexts) {
  Executor executor;
  NativeAudioSource source({}, 48000, 2, GetParam().queue_ms);
  auto outcome = executor.run(source.capture_frame(GetParam().frame), 10s);
  ASSERT_TRUE(outcome) << "the capture never completed";
  if (!GetParam().error) {
    EXPECT_TRUE(*outcome) << to_string(outcome->error());
  } else {
    EXPECT_EQ(*outcome, std::unexpected(RtcError{RtcErrorType::InvalidState, *GetParam().error}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NativeAudioCapture, ::testing::ValuesIn(capture_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeAudioQueue, PacesThePushesAtRealTime) {
  Executor executor;
  NativeAudioSource source({}, 48000, 2, 100);
  Tone tone(440, 48000);
  // 100 ms fit at once; the next 200 ms can only go as the queue drains.
  const auto started = std::chrono::steady_clock::now();
  auto pushed = executor.run(
      [&]() -> asio::awaitable<bool> {
        for (int i = 0; i < 30; ++i)
          if (!co_await source.capture_frame(tone_block(tone, 48000, 2, 480))) co_return false;
        co_return true;
      }(),
      10s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(pushed && *pushed);
  EXPECT_GE(took, 150ms);
}

}  // namespace
}  // namespace kest::rtc::testing
