// (c) 1920×1080 screen capture: pictures a second, and how many times each
// picture's pixels are copied between the display server's framebuffer and
// the frame handed to the callback. Through shared memory the server writes
// straight into the frame's memory (1 copy); without it the pixels travel
// over the connection into Xlib's buffer (2 copies).
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/capture/desktop_capturer.hpp"

namespace {

using kest::engine::DesktopCapturer;
using kest::engine::DesktopFrame;

class Counter final : public DesktopCapturer::Callback {
 public:
  void on_capture_result(DesktopCapturer::Result result, std::unique_ptr<DesktopFrame> frame) override {
    if (result != DesktopCapturer::Result::Captured || frame == nullptr) {
      ++failed;
      return;
    }
    ++frames;
    copies += frame->shared_memory() ? 1 : 2;
    width = frame->width();
    height = frame->height();
  }
  long frames = 0;
  long failed = 0;
  long copies = 0;
  int width = 0;
  int height = 0;
};

void BM_CaptureFullHd(benchmark::State& state) {
  auto capturer = kest::engine::create_screen_capturer({.prefer_cursor_embedded = true});
  if (capturer == nullptr) {
    state.SkipWithError("no X display at DISPLAY");
    return;
  }
  Counter counter;
  capturer->start(&counter);
  for (auto _ : state) capturer->capture_frame();
  if (counter.width != 1920 || counter.height != 1080) {
    state.SkipWithError("the display is not 1920x1080");
    return;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(counter.frames), benchmark::Counter::kIsRate);
  state.counters["copies_per_frame"] =
      counter.frames == 0 ? 0 : static_cast<double>(counter.copies) / static_cast<double>(counter.frames);
  state.counters["failed"] = static_cast<double>(counter.failed);
}
BENCHMARK(BM_CaptureFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
