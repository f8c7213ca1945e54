#pragma once
// Checked pixel conversions between I420, NV12 and packed 4-byte images. Every
// plane is checked against the picture before libyuv sees it; a plane too
// short, or a stride shorter than its row, stops the process (callers size
// their planes from the picture, so either is a broken invariant).
//
// Packed byte orders in memory: ARGB B,G,R,A; ABGR R,G,B,A; BGRA A,R,G,B;
// RGBA A,B,G,R. A negative height writes the picture upside down.

#include <cstdint>
#include <span>

namespace kest::rtc::yuv_helper {

using Src = std::span<const std::uint8_t>;
using Dst = std::span<std::uint8_t>;

void abgr_to_i420(Src src, std::uint32_t src_stride, Dst y, std::uint32_t stride_y, Dst u, std::uint32_t stride_u,
                  Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height);
void argb_to_i420(Src src, std::uint32_t src_stride, Dst y, std::uint32_t stride_y, Dst u, std::uint32_t stride_u,
                  Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height);
void i420_to_abgr(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height);
void i420_to_argb(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height);
void i420_to_bgra(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height);
void i420_to_rgba(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height);
void nv12_to_i420(Src src_y, std::uint32_t src_stride_y, Src src_uv, std::uint32_t src_stride_uv, Dst y,
                  std::uint32_t stride_y, Dst u, std::uint32_t stride_u, Dst v, std::uint32_t stride_v,
                  std::int32_t width, std::int32_t height);
// Scales the part of a `src_width` x `src_height` I420 picture that starts
// at (`crop_x`, `crop_y`), both even, and is `crop_width` x `crop_height`, to
// `width` x `height` (box filter when shrinking, bilinear when growing). The
// part lies inside the picture and every size is positive.
void i420_scale(Src src_y, std::uint32_t src_stride_y, Src src_u, std::uint32_t src_stride_u, Src src_v,
                std::uint32_t src_stride_v, std::int32_t src_width, std::int32_t src_height, std::int32_t crop_x,
                std::int32_t crop_y, std::int32_t crop_width, std::int32_t crop_height, Dst y, std::uint32_t stride_y,
                Dst u, std::uint32_t stride_u, Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height);

}  // namespace kest::rtc::yuv_helper
