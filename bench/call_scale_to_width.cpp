// A received 1280x720 frame's way into the stage's picture: scale_to_width
// beside the same scaling and conversion called on libyuv directly, with the
// ratio of the two in one run.

#include <benchmark/benchmark.h>

#include <chrono>

#include "call/video_feed.hpp"
#include "rtc/yuv_helper.hpp"

namespace {

using namespace kest;

rtc::I420Buffer frame() {
  auto buffer = rtc::I420Buffer::create(1280, 720);
  auto [y, u, v] = buffer.data_mut();
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 7);
  std::fill(u.begin(), u.end(), 90);
  std::fill(v.begin(), v.end(), 200);
  return buffer;
}

// The same work without the feed: scale, then convert into a new picture.
void libyuv_alone(const rtc::I420Buffer& source) {
  auto scaled = source.scale(960, 540);
  std::vector<std::uint8_t> bgra(960 * 540 * 4);
  auto [y, u, v] = scaled.data();
  auto [sy, su, sv] = scaled.strides();
  rtc::yuv_helper::i420_to_argb(y, sy, u, su, v, sv, bgra, 960 * 4, 960, 540);
  benchmark::DoNotOptimize(bgra.data());
}

void BM_ScaleToWidthAgainstLibyuv(benchmark::State& state) {
  const auto source = frame();
  call::VideoFeed feed;
  std::chrono::nanoseconds ours{0}, alone{0};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    call::frames::scale_to_width(feed, source, 960, false);
    auto middle = std::chrono::steady_clock::now();
    libyuv_alone(source);
    auto end = std::chrono::steady_clock::now();
    ours += middle - start;
    alone += end - middle;
  }
  state.counters["scale_to_width_us"] = std::chrono::duration<double, std::micro>(ours).count() / state.iterations();
  state.counters["libyuv_alone_us"] = std::chrono::duration<double, std::micro>(alone).count() / state.iterations();
  state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(alone.count());
}
BENCHMARK(BM_ScaleToWidthAgainstLibyuv)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
