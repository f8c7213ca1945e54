/*
 * Allocates, fills, copies and scales I420 pictures, each held in one block with the Y plane
 * first, then U, then V, and no padding between rows. Copying and scaling start from memory that
 * is not zeroed, since they write the planes themselves, while a plainly created buffer starts as
 * zeros. The pool takes the same copying path, but first looks for a kept buffer of the right size
 * that nobody else holds. The clock at the end supplies the time base for frames.
 */
#include "engine/video_frame.hpp"

#include <atomic>
#include <chrono>
#include <cstring>

#include <libyuv/scale.h>

namespace kest::engine {

// Chroma sizes round up, so odd pictures keep their last column and row: 5x3 needs 15 + 2 * 3 * 2
// = 27 bytes. The casts come before the products, so these are computed in size_t rather than int.
size_t I420Buffer::bytes(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

I420Buffer::I420Buffer(int width, int height)
    : width_(width), height_(height), data_(std::make_unique<uint8_t[]>(bytes(width, height))) {}

I420Buffer::I420Buffer(int width, int height, Unfilled)
    : width_(width), height_(height), data_(std::make_unique_for_overwrite<uint8_t[]>(bytes(width, height))) {}

std::shared_ptr<I420Buffer> I420Buffer::create(int width, int height) {
  return std::make_shared<I420Buffer>(width, height);
}

void I420Buffer::copy_planes(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v,
                             int stride_v) {
  // Goes row by row because the source stride may exceed the width; one large copy would carry the
  // source's padding into the packed planes.
  auto copy_plane = [](const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int w, int h) {
    for (int row = 0; row < h; ++row) std::memcpy(dst + row * dst_stride, src + row * src_stride, w);
  };
  copy_plane(y, stride_y, mutable_data_y(), this->stride_y(), width_, height_);
  copy_plane(u, stride_u, mutable_data_u(), this->stride_u(), chroma_width(), chroma_height());
  copy_plane(v, stride_v, mutable_data_v(), this->stride_v(), chroma_width(), chroma_height());
}

std::shared_ptr<I420Buffer> I420Buffer::copy(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
                                             const uint8_t* v, int stride_v, int width, int height) {
  auto buffer = std::make_shared<I420Buffer>(width, height, Unfilled());
  buffer->copy_planes(y, stride_y, u, stride_u, v, stride_v);
  return buffer;
}

std::shared_ptr<I420Buffer> I420BufferPool::copy(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
                                                 const uint8_t* v, int stride_v, int width, int height) {
  std::shared_ptr<I420Buffer> buffer;
  for (auto& kept : buffers_) {
    // A count of one means the pool is the sole owner. A buffer still held elsewhere is passed
    // over, as writing to it would change a picture somebody may be reading.
    if (kept.use_count() == 1 && kept->width() == width && kept->height() == height) {
      // The last other holder let it go with a release; this pairs with it,
      // so its reads are done before the buffer is written again.
      std::atomic_thread_fence(std::memory_order_acquire);
      buffer = kept;
      break;
    }
  }
  if (!buffer) {
    buffer = std::make_shared<I420Buffer>(width, height, I420Buffer::Unfilled());
    // A buffer of a size no longer seen, and not held, makes room.
    std::erase_if(buffers_, [&](const auto& kept) {
      return kept.use_count() == 1 && (kept->width() != width || kept->height() != height);
    });
    // A full pool still returns the new buffer but does not keep it, so it is freed with its last
    // holder. With a limit of 3 and three buffers of this size in use, a fourth copy allocates and
    // leaves the pool unchanged.
    if (buffers_.size() < limit_) buffers_.push_back(buffer);
  }
  buffer->copy_planes(y, stride_y, u, stride_u, v, stride_v);
  return buffer;
}

std::shared_ptr<I420Buffer> I420Buffer::scaled(const I420Buffer& source, int width, int height) {
  auto buffer = std::make_shared<I420Buffer>(width, height, Unfilled());
  libyuv::I420Scale(source.data_y(), source.stride_y(), source.data_u(), source.stride_u(), source.data_v(),
                    source.stride_v(), source.width(), source.height(), buffer->mutable_data_y(), buffer->stride_y(),
                    buffer->mutable_data_u(), buffer->stride_u(), buffer->mutable_data_v(), buffer->stride_v(), width,
                    height, libyuv::kFilterBox);
  return buffer;
}

void I420Buffer::fill(uint8_t y, uint8_t u, uint8_t v) {
  // The offsets rely on strides equal to the plane widths: for 4x2, luma takes 8 bytes, U starts
  // at 8 and V at 10.
  size_t luma = static_cast<size_t>(stride_y()) * height_;
  size_t chroma = static_cast<size_t>(stride_u()) * chroma_height();
  std::memset(data_.get(), y, luma);
  std::memset(data_.get() + luma, u, chroma);
  std::memset(data_.get() + luma + chroma, v, chroma);
}

// The steady clock does not jump when the system time is set, but its epoch is unspecified:
// compare or subtract these values, don't turn them into dates.
int64_t time_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kest::engine
