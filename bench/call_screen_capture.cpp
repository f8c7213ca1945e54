// Screen share at 1920×1080 from the X server to the frame a share's video
// source receives: pictures a second at the theater rate (60 asked, one
// interval slept after each capture) and copies of each picture's pixels on
// the way — from the framebuffer into memory this process reads (1 through
// shared memory, 2 over the connection), the conversion to I420, and
// whether handing the frame to the engine copied it again.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "call/media/screen_capture.hpp"
#include "rtc/video_frame.hpp"

namespace {

using namespace kest;

struct Tally {
  std::atomic<long> frames{0};
  std::atomic<long> copies{0};
  std::atomic<long> captured{0};
  std::atomic<long> wrong_size{0};
};

// Counts each captured picture's copies up to the conversion.
class CountingCapturer final : public engine::DesktopCapturer, public engine::DesktopCapturer::Callback {
 public:
  CountingCapturer(std::unique_ptr<engine::DesktopCapturer> inner, Tally& tally)
      : inner_(std::move(inner)), tally_(tally) {}
  void start(engine::DesktopCapturer::Callback* callback) override {
    outer_ = callback;
    inner_->start(this);
  }
  void capture_frame() override { inner_->capture_frame(); }
  bool get_source_list(SourceList* sources) override { return inner_->get_source_list(sources); }
  bool select_source(std::int64_t id) override { return inner_->select_source(id); }
  void on_capture_result(Result result, std::unique_ptr<engine::DesktopFrame> frame) override {
    if (frame != nullptr) {
      ++tally_.captured;
      tally_.copies += (frame->shared_memory() ? 1 : 2) + 1;  // + the conversion to I420
    }
    outer_->on_capture_result(result, std::move(frame));
  }

 private:
  std::unique_ptr<engine::DesktopCapturer> inner_;
  Tally& tally_;
  engine::DesktopCapturer::Callback* outer_ = nullptr;
};

// Hands each frame to the engine as a native source does and counts a copy
// when the engine's buffer does not hold the converted pixels themselves.
class EngineHandoff final : public call::VideoSink {
 public:
  explicit EngineHandoff(Tally& tally) : tally_(tally) {}
  void capture_frame(rtc::VideoFrame frame) override {
    const engine::VideoFrame handed = rtc::to_engine_frame(frame);
    auto* typed = frame.buffer->as<rtc::I420Buffer>();
    auto engine_i420 = std::dynamic_pointer_cast<engine::I420Buffer>(handed.buffer);
    if (typed == nullptr || engine_i420 == nullptr || engine_i420->data_y() != std::get<0>(typed->data()).data())
      ++tally_.copies;
    if (handed.width() != 1920 || handed.height() != 1080) ++tally_.wrong_size;
    ++tally_.frames;
  }

 private:
  Tally& tally_;
};

class BenchHost final : public call::MediaHost {
 public:
  explicit BenchHost(std::shared_ptr<call::VideoSink> sink) : sink_(std::move(sink)) {}
  std::shared_ptr<call::VideoSink> video_source(std::uint32_t, std::uint32_t, bool) override { return sink_; }
  std::shared_ptr<call::SoundSink> audio_source(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return nullptr;
  }
  std::shared_ptr<call::PreviewSink> preview_feed() override { return nullptr; }
  void add_mixer_source(std::shared_ptr<call::FilmMixerSource>) override {}
  void ensure_mixer_playout() override {}
  void remove_mixer_source(std::uint32_t) override {}

 private:
  std::shared_ptr<call::VideoSink> sink_;
};

void BM_ScreenShareFullHd(benchmark::State& state) {
  if (call::screen::system_capturer() == nullptr) {
    state.SkipWithError("no X display at DISPLAY");
    return;
  }
  Tally tally;
  BenchHost host(std::make_shared<EngineHandoff>(tally));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto capture = call::screen::start_capture(host, call::screen::theater_rate, [&tally] {
      return std::make_unique<CountingCapturer>(call::screen::system_capturer(), tally);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    capture.reset();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (tally.frames == 0 || tally.wrong_size > 0) {
    state.SkipWithError("no 1920x1080 pictures (is the display 1920x1080?)");
    return;
  }
  state.counters["frames_per_second"] = static_cast<double>(tally.frames) / seconds;
  state.counters["nominal_per_second"] = call::screen::theater_rate;
  state.counters["copies_per_frame"] = static_cast<double>(tally.copies) / static_cast<double>(tally.frames);
}
BENCHMARK(BM_ScreenShareFullHd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
