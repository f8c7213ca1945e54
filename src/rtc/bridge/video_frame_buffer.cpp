/*
 * Creates, wraps, copies and scales I420 pictures whose pixels are owned either by an engine
 * buffer or by one aligned block. Tight layouts go through the engine's allocator and come back
 * through wrap(), while other strides get a block cut into Y, U and V in that order. Results of
 * copy() and scale() are tight and engine-backed, which is what to_engine() relies on. Bad sizes
 * or strides end in kest::fatal, not in an error the caller can handle.
 */
#include "rtc/bridge/video_frame_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/fatal.hpp"
#include "rtc/bridge/yuv.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr std::size_t kAlignment = 64;

// Rounds up so that an odd last column or row still has a chroma sample: 5 gives 3.
int half(int value) { return (value + 1) / 2; }

void check(bool condition, const char* expectation) {
  if (!condition) kest::fatal(expectation);
}

}  // namespace

I420Buffer::I420Buffer(int width, int height, const int (&strides)[3])
    : width_(width), height_(height), strides_{strides[0], strides[1], strides[2]}, planes_{} {}

// Counts whole strides, so the padding after the last row belongs to the plane too.
std::size_t I420Buffer::plane_bytes(std::size_t plane) const {
  const int rows = plane == 0 ? height_ : half(height_);
  return static_cast<std::size_t>(strides_[plane]) * static_cast<std::size_t>(rows);
}

I420Buffer I420Buffer::create(int width, int height) {
  check(width > 0 && height > 0, "a frame buffer has a positive size");
  return wrap(engine::I420Buffer::create(width, height));
}

I420Buffer I420Buffer::wrap(std::shared_ptr<engine::I420Buffer> buffer) {
  const int strides[3] = {buffer->stride_y(), buffer->stride_u(), buffer->stride_v()};
  I420Buffer view(buffer->width(), buffer->height(), strides);
  view.planes_[0] = buffer->mutable_data_y();
  view.planes_[1] = buffer->mutable_data_u();
  view.planes_[2] = buffer->mutable_data_v();
  // Moved last, since the plane pointers above are read through it; from here on it keeps those
  // pixels alive.
  view.engine_ = std::move(buffer);
  return view;
}

I420Buffer I420Buffer::with_strides(int width, int height, int stride_y, int stride_u, int stride_v) {
  check(width > 0 && height > 0, "a frame buffer has a positive size");
  check(stride_y >= width, "stride_y is at least the width");
  check(stride_u > 0 && stride_v > 0, "the chroma strides are positive");
  if (stride_y == width && stride_u == half(width) && stride_v == half(width)) return create(width, height);

  const int strides[3] = {stride_y, stride_u, stride_v};
  I420Buffer buffer(width, height, strides);
  // Summed in 64 bits, so the limit is tested on the true total.
  const std::uint64_t total =
      static_cast<std::uint64_t>(buffer.plane_bytes(0)) + buffer.plane_bytes(1) + buffer.plane_bytes(2);
  check(total <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()), "a frame buffer fits in 2^31 bytes");
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128.
  const std::size_t rounded = (total + kAlignment - 1) / kAlignment * kAlignment;
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded));
  check(block != nullptr, "a frame buffer is allocated");
  // Memory from aligned_alloc must go back through free, so the default delete would be wrong
  // here.
  buffer.block_.reset(block, [](std::uint8_t* p) { std::free(p); });
  buffer.planes_[0] = block;
  buffer.planes_[1] = block + buffer.plane_bytes(0);
  buffer.planes_[2] = buffer.planes_[1] + buffer.plane_bytes(1);
  return buffer;
}

I420Buffer I420Buffer::black(int width, int height) {
  auto buffer = create(width, height);
  std::memset(buffer.data(0), 0, buffer.plane_bytes(0));
  // 128 is the zero point of chroma, so the picture has no colour tint.
  std::memset(buffer.data(1), 128, buffer.plane_bytes(1));
  std::memset(buffer.data(2), 128, buffer.plane_bytes(2));
  return buffer;
}

I420Buffer I420Buffer::copy() const {
  return wrap(engine::I420Buffer::copy(data(0), stride(0), data(1), stride(1), data(2), stride(2), width_, height_));
}

I420Buffer I420Buffer::scale(int width, int height) const {
  auto out = create(width, height);
  yuv::i420_scale(data(0), stride(0), data(1), stride(1), data(2), stride(2), width_, height_, out.data(0),
                  out.stride(0), out.data(1), out.stride(1), out.data(2), out.stride(2), width, height);
  return out;
}

std::shared_ptr<engine::VideoFrameBuffer> I420Buffer::to_engine() const {
  if (engine_) return engine_;
  // copy() ends in wrap(), so its engine_ is set. Later writes to this buffer's block don't reach
  // the copy.
  return copy().engine_;
}

}  // namespace kest::rtc::bridge
