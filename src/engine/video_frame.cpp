#include "engine/video_frame.hpp"

#include <chrono>
#include <cstring>

#include <libyuv/scale.h>

namespace kest::engine {

I420Buffer::I420Buffer(int width, int height)
    : width_(width),
      height_(height),
      data_(static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)) {}

std::shared_ptr<I420Buffer> I420Buffer::create(int width, int height) {
  return std::make_shared<I420Buffer>(width, height);
}

std::shared_ptr<I420Buffer> I420Buffer::copy(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
                                             const uint8_t* v, int stride_v, int width, int height) {
  auto buffer = create(width, height);
  auto copy_plane = [](const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int w, int h) {
    for (int row = 0; row < h; ++row) std::memcpy(dst + row * dst_stride, src + row * src_stride, w);
  };
  copy_plane(y, stride_y, buffer->mutable_data_y(), buffer->stride_y(), width, height);
  copy_plane(u, stride_u, buffer->mutable_data_u(), buffer->stride_u(), buffer->chroma_width(),
             buffer->chroma_height());
  copy_plane(v, stride_v, buffer->mutable_data_v(), buffer->stride_v(), buffer->chroma_width(),
             buffer->chroma_height());
  return buffer;
}

std::shared_ptr<I420Buffer> I420Buffer::scaled(const I420Buffer& source, int width, int height) {
  auto buffer = create(width, height);
  libyuv::I420Scale(source.data_y(), source.stride_y(), source.data_u(), source.stride_u(), source.data_v(),
                    source.stride_v(), source.width(), source.height(), buffer->mutable_data_y(), buffer->stride_y(),
                    buffer->mutable_data_u(), buffer->stride_u(), buffer->mutable_data_v(), buffer->stride_v(), width,
                    height, libyuv::kFilterBox);
  return buffer;
}

void I420Buffer::fill(uint8_t y, uint8_t u, uint8_t v) {
  size_t luma = static_cast<size_t>(stride_y()) * height_;
  size_t chroma = static_cast<size_t>(stride_u()) * chroma_height();
  std::memset(data_.data(), y, luma);
  std::memset(data_.data() + luma, u, chroma);
  std::memset(data_.data() + luma + chroma, v, chroma);
}

int64_t time_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kest::engine
