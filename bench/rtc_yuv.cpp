// 1920x1080 pixel conversions: the checked yuv_helper call against libyuv's
// own call on the same planes (the checks should cost next to nothing).
#include <benchmark/benchmark.h>

#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include "rtc/yuv_helper.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Chroma is halved in both directions, giving 960x540; both luma sides are even, so nothing is
// lost to rounding.
constexpr int kChromaWidth = kWidth / 2;
constexpr int kChromaHeight = kHeight / 2;

// Buffers for one picture without row padding, so each stride equals the row's byte count. The uv
// plane interleaves 960 pairs per row, hence kWidth bytes, and argb takes 4 bytes per pixel, or
// 7680 per row.
struct Planes {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kWidth * kHeight, 100);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kChromaWidth * kChromaHeight, 110);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kChromaWidth * kChromaHeight, 150);
  std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(kWidth * kChromaHeight, 120);
  std::vector<std::uint8_t> argb = std::vector<std::uint8_t>(4 * kWidth * kHeight, 0);
};

void BM_I420ToArgb_Checked(benchmark::State& state) {
  // Built before the loop, so allocating and filling the planes is not timed.
  Planes p;
  for (auto _ : state) {
    kest::rtc::yuv_helper::i420_to_argb(p.y, kWidth, p.u, kChromaWidth, p.v, kChromaWidth, p.argb, 4 * kWidth, kWidth,
                                        kHeight);
    // Makes the compiler treat the written pixels as observed, so the conversion cannot be dropped
    // as unused work.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_I420ToArgb_Checked)->Unit(benchmark::kMicrosecond);

void BM_I420ToArgb_Libyuv(benchmark::State& state) {
  Planes p;
  for (auto _ : state) {
    // Same planes, strides and size as the checked call, but passed as bare pointers, so the plane
    // sizes are not visible to the callee.
    libyuv::I420ToARGB(p.y.data(), kWidth, p.u.data(), kChromaWidth, p.v.data(), kChromaWidth, p.argb.data(),
                       4 * kWidth, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_I420ToArgb_Libyuv)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToI420_Checked(benchmark::State& state) {
  Planes p;
  // The outputs are separate from the sources, and their zero fill writes to the memory before
  // timing starts. Here p.u and p.v only supply sizes, as the chroma input is p.uv.
  std::vector<std::uint8_t> y(p.y.size()), u(p.u.size()), v(p.v.size());
  for (auto _ : state) {
    kest::rtc::yuv_helper::nv12_to_i420(p.y, kWidth, p.uv, kWidth, y, kWidth, u, kChromaWidth, v, kChromaWidth, kWidth,
                                        kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12ToI420_Checked)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToI420_Libyuv(benchmark::State& state) {
  Planes p;
  std::vector<std::uint8_t> y(p.y.size()), u(p.u.size()), v(p.v.size());
  for (auto _ : state) {
    // Takes its arguments in the same order as the checked variant, so the two timings differ only
    // by the wrapper.
    libyuv::NV12ToI420(p.y.data(), kWidth, p.uv.data(), kWidth, y.data(), kWidth, u.data(), kChromaWidth, v.data(),
                       kChromaWidth, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12ToI420_Libyuv)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
