/*
 * Wraps libyuv's colour conversions and I420 scaling, turning its error codes into exceptions.
 * Callers own all source and destination planes and give strides in bytes. The conversions are
 * single calls, while scaling may first shrink the picture through per-thread scratch buffers
 * before writing to the destination.
 */
#include "rtc/bridge/yuv.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/scale.h>

namespace kest::rtc::bridge::yuv {

namespace {

// libyuv returns 0 on success; after a throw the destination's contents should not be used.
void expect_success(int result) {
  if (result != 0) throw std::runtime_error("libyuv error: " + std::to_string(result));
}

}  // namespace

// libyuv names packed formats by their little-endian word, so ABGR lies in memory as R, G, B, A.
void abgr_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u,
                  std::uint8_t* v, int stride_v, int width, int height) {
  expect_success(libyuv::ABGRToI420(src, src_stride, y, stride_y, u, stride_u, v, stride_v, width, height));
}

// In memory the bytes run B, G, R, A.
void argb_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u,
                  std::uint8_t* v, int stride_v, int width, int height) {
  expect_success(libyuv::ARGBToI420(src, src_stride, y, stride_y, u, stride_u, v, stride_v, width, height));
}

void i420_to_abgr(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height) {
  expect_success(libyuv::I420ToABGR(y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height));
}

void i420_to_argb(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height) {
  expect_success(libyuv::I420ToARGB(y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height));
}

// In memory the bytes run A, R, G, B, with alpha first.
void i420_to_bgra(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height) {
  expect_success(libyuv::I420ToBGRA(y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height));
}

// In memory the bytes run A, B, G, R, which is not the byte order many other APIs call RGBA.
void i420_to_rgba(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height) {
  expect_success(libyuv::I420ToRGBA(y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height));
}

// NV12 keeps U and V interleaved in one half-height plane; they are split into two planes here.
void nv12_to_i420(const std::uint8_t* src_y, int src_stride_y, const std::uint8_t* src_uv, int src_stride_uv,
                  std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v,
                  int width, int height) {
  expect_success(libyuv::NV12ToI420(src_y, src_stride_y, src_uv, src_stride_uv, y, stride_y, u, stride_u, v, stride_v,
                                    width, height));
}

void i420_scale(const std::uint8_t* src_y, int src_stride_y, const std::uint8_t* src_u, int src_stride_u,
                const std::uint8_t* src_v, int src_stride_v, int src_width, int src_height, std::uint8_t* y,
                int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v, int width, int height) {
  // libyuv's box filter shrinks by more than two at an uneven ratio one
  // column at a time, without vector code: a 1080p frame shrunk to a tile
  // cost more than decoding it. Halving (two by two averages, vector code)
  // until at most two remain, then the bilinear filter libyuv itself takes
  // from there, averages every source pixel as the box does.
  thread_local std::vector<std::uint8_t> halves[2];
  // Both sides must be more than twice the target, so no pass goes below it. For 1920x1080 to
  // 320x180 the passes give 960x540 and 480x270, then 480 is not above 640 and the loop ends. A
  // target that is not positive skips the loop and is left to the final call. Flipping turn makes
  // each pass write to the buffer the previous one did not, as that one is now the source.
  for (int turn = 0; width > 0 && height > 0 && src_width > 2 * width && src_height > 2 * height; turn ^= 1) {
    const int half_width = src_width / 2, half_height = src_height / 2;
    // Chroma rounds up as I420 requires: a half width of 135 needs 68 chroma columns.
    const int chroma_width = (half_width + 1) / 2, chroma_height = (half_height + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(half_width) * half_height;
    const std::size_t chroma = static_cast<std::size_t>(chroma_width) * chroma_height;
    auto& half = halves[turn];
    // Only grows, so repeated scaling on a thread reuses the memory. Resizing cannot invalidate
    // the source planes, which lie in the caller's memory or the other buffer.
    if (half.size() < luma + 2 * chroma) half.resize(luma + 2 * chroma);
    std::uint8_t* hy = half.data();
    std::uint8_t* hu = hy + luma;
    std::uint8_t* hv = hu + chroma;
    // An odd last row or column is left out, so that each side halves exactly.
    expect_success(libyuv::I420Scale(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, half_width * 2,
                                     half_height * 2, hy, half_width, hu, chroma_width, hv, chroma_width, half_width,
                                     half_height, libyuv::kFilterBox));
    // The half just written becomes the source, with its tight strides and smaller size, for the
    // next pass or the final scale.
    src_y = hy, src_u = hu, src_v = hv;
    src_stride_y = half_width, src_stride_u = src_stride_v = chroma_width;
    src_width = half_width, src_height = half_height;
  }
  // Always runs, since only this call writes the caller's planes. Enlargements, mild reductions
  // and pictures where just one side shrinks by more than two come here straight from the original
  // source.
  expect_success(libyuv::I420Scale(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, src_width,
                                   src_height, y, stride_y, u, stride_u, v, stride_v, width, height, libyuv::kFilterBox));
}

}  // namespace kest::rtc::bridge::yuv
