#pragma once
// Engine-side I420 buffers as the typed side makes and reads them: any
// strides (the engine's own I420 buffers have tight ones), handed to the
// engine without a copy when their strides are the engine's. A buffer is a
// small value whose pixels are shared by reference count: copies view the
// same pixels, and the typed buffer holds one by value, so wrapping a
// received picture costs no allocation of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/video_frame.hpp"

namespace kest::rtc::bridge {

class I420Buffer {
 public:
  static constexpr const char* type_name = "I420Buffer";

  // Tight strides (width, (width+1)/2, (width+1)/2), held by an engine buffer;
  // contents undefined.
  static I420Buffer create(int width, int height);
  // Exactly these strides; tight ones give create(). The engine's checks
  // (positive size, stride_y >= width, chroma strides > 0, total within 32
  // bits) are fatal.
  static I420Buffer with_strides(int width, int height, int stride_y, int stride_u, int stride_v);
  // Y 0, U and V 128.
  static I420Buffer black(int width, int height);
  // A view of an engine buffer's pixels, no copy.
  static I420Buffer wrap(std::shared_ptr<engine::I420Buffer> buffer);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride(std::size_t plane) const { return strides_[plane]; }
  std::uint8_t* data(std::size_t plane) const { return planes_[plane]; }
  std::size_t plane_bytes(std::size_t plane) const;
  std::span<std::uint8_t> plane(std::size_t index) const { return {data(index), plane_bytes(index)}; }

  // A copy with tight strides.
  I420Buffer copy() const;
  // The whole picture scaled to the new size.
  I420Buffer scale(int width, int height) const;
  // The engine buffer of these pixels: the same one when they live in an
  // engine buffer, otherwise a tight copy.
  std::shared_ptr<engine::VideoFrameBuffer> to_engine() const;

 private:
  I420Buffer(int width, int height, const int (&strides)[3]);

  int width_;
  int height_;
  int strides_[3];
  std::uint8_t* planes_[3];
  std::shared_ptr<engine::I420Buffer> engine_;  // when the pixels live in an engine buffer
  std::shared_ptr<std::uint8_t> block_;         // otherwise: one 64-byte-aligned block
};

}  // namespace kest::rtc::bridge
