#include "rtc/bridge/video_frame_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include "core/fatal.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr std::size_t kAlignment = 64;

int half(int value) { return (value + 1) / 2; }

// Default strides and row counts of each plane, by type.
struct Layout {
  std::size_t planes;
  std::array<int, 4> widths;
  std::array<int, 4> rows;
};

Layout layout_of(EngineBufferType type, int width, int height) {
  switch (type) {
    case EngineBufferType::I420:
    case EngineBufferType::I010:
      return {3, {width, half(width), half(width)}, {height, half(height), half(height)}};
    case EngineBufferType::I420A:
      return {4, {width, half(width), half(width), width}, {height, half(height), half(height), height}};
    case EngineBufferType::I422:
      return {3, {width, half(width), half(width)}, {height, height, height}};
    case EngineBufferType::I444:
      return {3, {width, width, width}, {height, height, height}};
    case EngineBufferType::NV12:
      return {2, {width, 2 * half(width)}, {height, half(height)}};
    default:
      kest::fatal("a planar buffer has a planar type");
  }
}

void check(bool condition, const char* expectation) {
  if (!condition) kest::fatal(expectation);
}

}  // namespace

void PlanarBuffer::FreeAligned::operator()(std::uint8_t* p) const { std::free(p); }

PlanarBuffer::PlanarBuffer(EngineBufferType type, int width, int height, std::span<const int> strides)
    : type_(type), width_(width), height_(height) {
  const Layout layout = layout_of(type, width, height);
  check(width > 0 && height > 0, "a frame buffer has a positive size");
  check(strides[0] >= width, "stride_y is at least the width");
  plane_count_ = layout.planes;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plane_count_; ++i) {
    check(strides[i] > 0, "a plane stride is positive");
    planes_[i] = Plane{strides[i], layout.rows[i], static_cast<std::size_t>(total)};
    total += static_cast<std::uint64_t>(strides[i]) * layout.rows[i] * sample_size();
  }
  check(total <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()), "a frame buffer fits in 2^31 bytes");
  const std::size_t rounded = (total + kAlignment - 1) / kAlignment * kAlignment;
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded));
  check(block != nullptr, "a frame buffer is allocated");
  block_.reset(block);
}

std::size_t PlanarBuffer::plane_bytes(std::size_t plane) const {
  return static_cast<std::size_t>(planes_[plane].stride) * planes_[plane].rows * sample_size();
}

std::shared_ptr<PlanarBuffer> PlanarBuffer::create(EngineBufferType type, int width, int height) {
  const Layout layout = layout_of(type, width, height);
  return std::shared_ptr<PlanarBuffer>(new PlanarBuffer(type, width, height, std::span(layout.widths).first(layout.planes)));
}

std::shared_ptr<PlanarBuffer> PlanarBuffer::create_i420(int width, int height, int stride_y, int stride_u, int stride_v) {
  const int strides[] = {stride_y, stride_u, stride_v};
  return std::shared_ptr<PlanarBuffer>(new PlanarBuffer(EngineBufferType::I420, width, height, strides));
}

std::shared_ptr<PlanarBuffer> PlanarBuffer::create_black_i420(int width, int height) {
  auto buffer = create(EngineBufferType::I420, width, height);
  std::memset(buffer->data(0), 0, buffer->plane_bytes(0));
  std::memset(buffer->data(1), 128, buffer->plane_bytes(1));
  std::memset(buffer->data(2), 128, buffer->plane_bytes(2));
  return buffer;
}

std::shared_ptr<PlanarBuffer> PlanarBuffer::to_i420() const {
  auto out = create(EngineBufferType::I420, width_, height_);
  std::uint8_t* y = out->data(0);
  std::uint8_t* u = out->data(1);
  std::uint8_t* v = out->data(2);
  const int sy = out->stride(0), su = out->stride(1), sv = out->stride(2);
  int result = 0;
  switch (type_) {
    case EngineBufferType::I420:
    case EngineBufferType::I420A:
      result = libyuv::I420Copy(data(0), stride(0), data(1), stride(1), data(2), stride(2), y, sy, u, su, v, sv,
                                width_, height_);
      break;
    case EngineBufferType::I422:
      result = libyuv::I422ToI420(data(0), stride(0), data(1), stride(1), data(2), stride(2), y, sy, u, su, v, sv,
                                  width_, height_);
      break;
    case EngineBufferType::I444:
      result = libyuv::I444ToI420(data(0), stride(0), data(1), stride(1), data(2), stride(2), y, sy, u, su, v, sv,
                                  width_, height_);
      break;
    case EngineBufferType::I010:
      result = libyuv::I010ToI420(reinterpret_cast<const std::uint16_t*>(data(0)), stride(0),
                                  reinterpret_cast<const std::uint16_t*>(data(1)), stride(1),
                                  reinterpret_cast<const std::uint16_t*>(data(2)), stride(2), y, sy, u, su, v, sv,
                                  width_, height_);
      break;
    case EngineBufferType::NV12:
      result = libyuv::NV12ToI420(data(0), stride(0), data(1), stride(1), y, sy, u, su, v, sv, width_, height_);
      break;
    default:
      break;
  }
  check(result == 0, "a planar buffer converts to I420");
  return out;
}

std::shared_ptr<PlanarBuffer> PlanarBuffer::scale(int width, int height) const {
  check(type_ == EngineBufferType::I420, "only I420 buffers are scaled");
  auto out = create(EngineBufferType::I420, width, height);
  const int result = libyuv::I420Scale(data(0), stride(0), data(1), stride(1), data(2), stride(2), width_, height_,
                                       out->data(0), out->stride(0), out->data(1), out->stride(1), out->data(2),
                                       out->stride(2), width, height, libyuv::kFilterBox);
  check(result == 0, "an I420 buffer scales");
  return out;
}

}  // namespace kest::rtc::bridge
