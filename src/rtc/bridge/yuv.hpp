/*
 * Declares conversions between I420 and packed 32-bit pixels, from NV12 to I420, and between I420
 * sizes. Callers pass raw plane pointers with a stride for each, and the functions return nothing,
 * so failure shows only as the exception. I420 halves both chroma dimensions, rounding up: a 5x3
 * picture has 3x2 U and V planes.
 */
#pragma once
// The engine side of the pixel conversions: one libyuv call each; a non-zero
// libyuv result throws "libyuv error: <code>".

#include <cstdint>

namespace kest::rtc::bridge::yuv {

// libyuv names packed formats by the little-endian 32-bit word, so ABGR lies in memory as red,
// green, blue, alpha.
void abgr_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u,
                  std::uint8_t* v, int stride_v, int width, int height);
// ARGB lies in memory as blue, green, red, alpha, the order a captured desktop frame has.
void argb_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u,
                  std::uint8_t* v, int stride_v, int width, int height);
void i420_to_abgr(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height);
void i420_to_argb(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height);
// In memory BGRA starts with alpha, then red, green, blue.
void i420_to_bgra(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height);
void i420_to_rgba(const std::uint8_t* y, int stride_y, const std::uint8_t* u, int stride_u, const std::uint8_t* v,
                  int stride_v, std::uint8_t* dst, int dst_stride, int width, int height);
// NV12 interleaves U and V in one plane, so a 5 pixel wide picture has 6 bytes of chroma in a row.
void nv12_to_i420(const std::uint8_t* src_y, int src_stride_y, const std::uint8_t* src_uv, int src_stride_uv,
                  std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v,
                  int width, int height);
// Box filter when shrinking (by halves, then bilinear), bilinear when growing.
void i420_scale(const std::uint8_t* src_y, int src_stride_y, const std::uint8_t* src_u, int src_stride_u,
                const std::uint8_t* src_v, int src_stride_v, int src_width, int src_height, std::uint8_t* y,
                int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v, int width, int height);

}  // namespace kest::rtc::bridge::yuv
