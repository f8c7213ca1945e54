#pragma once
// Engine-side frame buffers: reference-counted (std::shared_ptr) pictures that
// frames, sources and sinks share without copying pixels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kest::rtc::bridge {

// The engine's buffer types, in the engine's numbering.
enum class EngineBufferType : int { Native = 0, I420 = 1, I420A = 2, I422 = 3, I444 = 4, I010 = 5, I210 = 6, I410 = 7, NV12 = 8 };

class PlanarBuffer;

class VideoFrameBuffer {
 public:
  static constexpr const char* type_name = "VideoFrameBuffer";
  virtual ~VideoFrameBuffer() = default;
  virtual EngineBufferType type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // A new I420 picture of this buffer.
  virtual std::shared_ptr<PlanarBuffer> to_i420() const = 0;
};

// A buffer of planes in one 64-byte-aligned block: I420, I420A, I422, I444,
// I010 (16-bit samples, strides in samples) or NV12.
class PlanarBuffer final : public VideoFrameBuffer {
 public:
  struct Plane {
    int stride = 0;  // samples from one row to the next
    int rows = 0;
    std::size_t offset = 0;  // bytes from the block's start
  };

  // Default strides: the plane's width.
  static std::shared_ptr<PlanarBuffer> create(EngineBufferType type, int width, int height);
  // An I420 picture with exactly these strides; contents undefined. The
  // engine's checks (positive size, stride_y >= width, chroma strides > 0,
  // total size within 32 bits) are fatal.
  static std::shared_ptr<PlanarBuffer> create_i420(int width, int height, int stride_y, int stride_u, int stride_v);
  // Y 0, U and V 128.
  static std::shared_ptr<PlanarBuffer> create_black_i420(int width, int height);

  EngineBufferType type() const override { return type_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::shared_ptr<PlanarBuffer> to_i420() const override;
  // I420 only: the whole picture scaled to the new size.
  std::shared_ptr<PlanarBuffer> scale(int width, int height) const;

  std::size_t plane_count() const { return plane_count_; }
  int stride(std::size_t plane) const { return planes_[plane].stride; }
  std::uint8_t* data(std::size_t plane) const { return block_.get() + planes_[plane].offset; }
  // Bytes of the plane: stride x rows x sample size.
  std::size_t plane_bytes(std::size_t plane) const;
  std::span<std::uint8_t> plane(std::size_t index) const { return {data(index), plane_bytes(index)}; }

 private:
  struct FreeAligned {
    void operator()(std::uint8_t* p) const;
  };

  PlanarBuffer(EngineBufferType type, int width, int height, std::span<const int> strides);
  std::size_t sample_size() const { return type_ == EngineBufferType::I010 ? 2 : 1; }

  EngineBufferType type_;
  int width_;
  int height_;
  std::size_t plane_count_ = 0;
  std::array<Plane, 4> planes_{};
  std::unique_ptr<std::uint8_t[], FreeAligned> block_;
};

}  // namespace kest::rtc::bridge
