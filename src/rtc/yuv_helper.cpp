/*
 * Picture conversions over raw pointers, guarded first: a pointer carries no length, so span sizes
 * and unsigned strides are compared with the picture's dimensions before the pointers are handed
 * on. The packed conversions only pick a bridge function and pass it to one of two shared
 * routines, one for each direction. NV12 input and scaling have their own plane layouts and run
 * the same steps themselves. The order matters: check_planes has to pass before as_int narrows a
 * stride and before run makes the call. A failed check or call ends in kest::fatal, so callers get
 * no error value.
 */
#include "rtc/yuv_helper.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>

#include "core/fatal.hpp"
#include "rtc/bridge/yuv.hpp"
#include "rtc/fallible.hpp"

namespace kest::rtc::yuv_helper {

namespace {

// One plane as supplied (`length`, `stride`) beside what the picture demands of it (`rows`,
// `row_bytes`). The demands are 64-bit and never negative, which check_planes relies on when it
// casts and multiplies. `name` only serves the fatal message.
struct PlaneCheck {
  std::size_t length;
  std::uint32_t stride;
  std::int64_t rows;
  std::int64_t row_bytes;
  const char* name;
};

// Widened before the absolute value is taken, because -2147483648 has no positive 32-bit
// counterpart. A flipped picture of height -480 needs the same 480 rows as an upright one.
std::int64_t rows_of(std::int32_t height) { return std::llabs(static_cast<std::int64_t>(height)); }
// Rounded up, since an odd last luma row still has a chroma row of its own: heights 5 and -5 both
// give 3.
std::int64_t chroma_rows_of(std::int32_t height) { return (rows_of(height) + 1) / 2; }
// A negative width counts as an empty row in the checks; the conversion itself still receives the
// width as it was given.
std::int64_t width_of(std::int32_t width) { return std::max<std::int64_t>(width, 0); }
// Rounded up like the rows: 641 luma columns need 321 chroma samples, and a width of 0 needs none.
std::int64_t chroma_width_of(std::int32_t width) { return (width_of(width) + 1) / 2; }

// Lengths first, in the order given (the I420 planes before the packed
// image), then every stride against its row, all before libyuv runs.
void check_planes(std::initializer_list<PlaneCheck> planes) {
  for (const PlaneCheck& plane : planes) {
    // The product of a 32-bit stride and at most 2^31 rows fits 64 bits. The last row must be a
    // full stride long too: 3 rows of 5 bytes at stride 8 need 24 bytes, although the last pixel
    // ends at 21. With height 0 nothing is needed and an empty span passes.
    const auto needed = static_cast<std::uint64_t>(plane.stride) * static_cast<std::uint64_t>(plane.rows);
    if (plane.length < needed) kest::fatal(std::string(plane.name) + " isn't large enough");
  }
  for (const PlaneCheck& plane : planes) {
    // The upper limit keeps as_int exact; a larger stride would turn negative there and walk
    // backwards through memory. This test also applies to a picture of height 0.
    if (plane.stride < plane.row_bytes || plane.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
      kest::fatal(std::string(plane.name) + " stride doesn't fit its row");
    }
  }
}

// Ends the process with the error text when call_fallible reports a failure, which lets the
// conversions return void.
template <typename Call>
void run(Call&& call) {
  if (auto result = call_fallible(std::forward<Call>(call)); !result) kest::fatal(result.error());
}

// Keeps the value only for strides that check_planes has already limited to the range of int.
int as_int(std::uint32_t value) { return static_cast<int>(value); }

using I420ToPacked = void (*)(const std::uint8_t*, int, const std::uint8_t*, int, const std::uint8_t*, int,
                              std::uint8_t*, int, int, int);
using PackedToI420 = void (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int,
                              int);

// Shared path from three planes to one packed image. `height` reaches `convert` with its sign,
// which is what flips the picture; only the checks use its absolute value.
void i420_to_packed(I420ToPacked convert, Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v,
                    std::uint32_t stride_v, Dst dst, std::uint32_t dst_stride, std::int32_t width,
                    std::int32_t height) {
  // For a 5 x 3 picture Y needs rows of 5 bytes, U and V 2 rows of 3, and the packed image rows of
  // 20, so at the tightest strides the lengths are 15, 6, 6 and 60.
  check_planes({{y.size(), stride_y, rows_of(height), width_of(width), "src_y"},
                {u.size(), stride_u, chroma_rows_of(height), chroma_width_of(width), "src_u"},
                {v.size(), stride_v, chroma_rows_of(height), chroma_width_of(width), "src_v"},
                {dst.size(), dst_stride, rows_of(height), 4 * width_of(width), "src"}});
  run([&] {
    convert(y.data(), as_int(stride_y), u.data(), as_int(stride_u), v.data(), as_int(stride_v), dst.data(),
            as_int(dst_stride), width, height);
  });
}

// The opposite direction with the same demands on the planes. The checks list the written planes
// first and the packed source last, so a short Y plane is reported before a short source.
void packed_to_i420(PackedToI420 convert, Src src, std::uint32_t src_stride, Dst y, std::uint32_t stride_y, Dst u,
                    std::uint32_t stride_u, Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height) {
  check_planes({{y.size(), stride_y, rows_of(height), width_of(width), "src_y"},
                {u.size(), stride_u, chroma_rows_of(height), chroma_width_of(width), "src_u"},
                {v.size(), stride_v, chroma_rows_of(height), chroma_width_of(width), "src_v"},
                {src.size(), src_stride, rows_of(height), 4 * width_of(width), "src"}});
  run([&] {
    convert(src.data(), as_int(src_stride), y.data(), as_int(stride_y), u.data(), as_int(stride_u), v.data(),
            as_int(stride_v), width, height);
  });
}

}  // namespace

// `src_stride` counts bytes, not pixels: a row 640 wide needs at least 2560.
void abgr_to_i420(Src src, std::uint32_t src_stride, Dst y, std::uint32_t stride_y, Dst u, std::uint32_t stride_u,
                  Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height) {
  packed_to_i420(bridge::yuv::abgr_to_i420, src, src_stride, y, stride_y, u, stride_u, v, stride_v, width, height);
}

void argb_to_i420(Src src, std::uint32_t src_stride, Dst y, std::uint32_t stride_y, Dst u, std::uint32_t stride_u,
                  Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height) {
  packed_to_i420(bridge::yuv::argb_to_i420, src, src_stride, y, stride_y, u, stride_u, v, stride_v, width, height);
}

void i420_to_abgr(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height) {
  i420_to_packed(bridge::yuv::i420_to_abgr, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
}

void i420_to_argb(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height) {
  i420_to_packed(bridge::yuv::i420_to_argb, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
}

void i420_to_bgra(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height) {
  i420_to_packed(bridge::yuv::i420_to_bgra, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
}

void i420_to_rgba(Src y, std::uint32_t stride_y, Src u, std::uint32_t stride_u, Src v, std::uint32_t stride_v, Dst dst,
                  std::uint32_t dst_stride, std::int32_t width, std::int32_t height) {
  i420_to_packed(bridge::yuv::i420_to_rgba, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
}

// Only the chroma layout differs between the two formats: one plane of alternating U and V bytes
// is split into two planes.
void nv12_to_i420(Src src_y, std::uint32_t src_stride_y, Src src_uv, std::uint32_t src_stride_uv, Dst y,
                  std::uint32_t stride_y, Dst u, std::uint32_t stride_u, Dst v, std::uint32_t stride_v,
                  std::int32_t width, std::int32_t height) {
  // A UV row holds two bytes for each chroma sample, so a width of 5 needs 2 * 3 = 6 bytes, one
  // more than its luma row.
  check_planes({{src_y.size(), src_stride_y, rows_of(height), width_of(width), "src_y"},
                {src_uv.size(), src_stride_uv, chroma_rows_of(height), 2 * chroma_width_of(width), "src_uv"},
                {y.size(), stride_y, rows_of(height), width_of(width), "src_y"},
                {u.size(), stride_u, chroma_rows_of(height), chroma_width_of(width), "src_u"},
                {v.size(), stride_v, chroma_rows_of(height), chroma_width_of(width), "src_v"}});
  run([&] {
    bridge::yuv::nv12_to_i420(src_y.data(), as_int(src_stride_y), src_uv.data(), as_int(src_stride_uv), y.data(),
                              as_int(stride_y), u.data(), as_int(stride_u), v.data(), as_int(stride_v), width, height);
  });
}

// Unlike the conversions above, this takes no negative height: sizes of zero or less are fatal, so
// it cannot flip a picture.
void i420_scale(Src src_y, std::uint32_t src_stride_y, Src src_u, std::uint32_t src_stride_u, Src src_v,
                std::uint32_t src_stride_v, std::int32_t src_width, std::int32_t src_height, std::int32_t crop_x,
                std::int32_t crop_y, std::int32_t crop_width, std::int32_t crop_height, Dst y, std::uint32_t stride_y,
                Dst u, std::uint32_t stride_u, Dst v, std::uint32_t stride_v, std::int32_t width, std::int32_t height) {
  // Positive sizes are tested first, so the subtractions cannot overflow, as crop_x + crop_width
  // could. Even offsets are needed because chroma is halved: an odd crop_x would fall between two
  // chroma samples.
  if (src_width <= 0 || src_height <= 0 || width <= 0 || height <= 0 || crop_width <= 0 || crop_height <= 0 ||
      crop_x < 0 || crop_y < 0 || crop_x % 2 != 0 || crop_y % 2 != 0 || crop_x > src_width - crop_width ||
      crop_y > src_height - crop_height)
    kest::fatal("a scaled part lies inside its picture");
  // The source is checked as the whole picture, not just the part; together with the crop test
  // above this keeps the shifted pointers and the rows read from them inside their planes.
  check_planes({{src_y.size(), src_stride_y, rows_of(src_height), width_of(src_width), "src_y"},
                {src_u.size(), src_stride_u, chroma_rows_of(src_height), chroma_width_of(src_width), "src_u"},
                {src_v.size(), src_stride_v, chroma_rows_of(src_height), chroma_width_of(src_width), "src_v"},
                {y.size(), stride_y, rows_of(height), width_of(width), "dst_y"},
                {u.size(), stride_u, chroma_rows_of(height), chroma_width_of(width), "dst_u"},
                {v.size(), stride_v, chroma_rows_of(height), chroma_width_of(width), "dst_v"}});
  // Address of a sample in a plane with one byte per sample. The row offset is computed in size_t,
  // so a large picture does not overflow int.
  const auto at = [](Src plane, std::uint32_t stride, std::int32_t x, std::int32_t row) {
    return plane.data() + std::size_t{stride} * static_cast<std::size_t>(row) + static_cast<std::size_t>(x);
  };
  run([&] {
    // Strides stay those of the whole picture while the size is that of the part, so the rest of
    // each source row is skipped. With crop (4, 2) and strides 640 and 320, Y starts at 2 * 640 +
    // 4 = 1284 and U at 1 * 320 + 2 = 322.
    bridge::yuv::i420_scale(at(src_y, src_stride_y, crop_x, crop_y), as_int(src_stride_y),
                            at(src_u, src_stride_u, crop_x / 2, crop_y / 2), as_int(src_stride_u),
                            at(src_v, src_stride_v, crop_x / 2, crop_y / 2), as_int(src_stride_v), crop_width,
                            crop_height, y.data(), as_int(stride_y), u.data(), as_int(stride_u), v.data(),
                            as_int(stride_v), width, height);
  });
}

}  // namespace kest::rtc::yuv_helper
