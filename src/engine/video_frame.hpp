#pragma once
// Video frames: a picture buffer with its timing.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kest::engine {

class I420Buffer;

enum class VideoFrameBufferType { Native, I420 };

class VideoFrameBuffer {
 public:
  virtual ~VideoFrameBuffer() = default;
  virtual VideoFrameBufferType type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // An I420 copy of the picture (the buffer itself when it is I420); null when
  // the buffer cannot be converted (an encoded access unit, for example).
  virtual std::shared_ptr<I420Buffer> to_i420() = 0;
};

class I420Buffer final : public VideoFrameBuffer, public std::enable_shared_from_this<I420Buffer> {
 public:
  // Width and height are rounded up to even values for the chroma planes.
  static std::shared_ptr<I420Buffer> create(int width, int height);
  static std::shared_ptr<I420Buffer> copy(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
                                          const uint8_t* v, int stride_v, int width, int height);
  // A picture of `width` x `height` scaled from `source`.
  static std::shared_ptr<I420Buffer> scaled(const I420Buffer& source, int width, int height);

  VideoFrameBufferType type() const override { return VideoFrameBufferType::I420; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::shared_ptr<I420Buffer> to_i420() override { return shared_from_this(); }

  int chroma_width() const { return (width_ + 1) / 2; }
  int chroma_height() const { return (height_ + 1) / 2; }
  int stride_y() const { return width_; }
  int stride_u() const { return chroma_width(); }
  int stride_v() const { return chroma_width(); }
  const uint8_t* data_y() const { return data_.get(); }
  const uint8_t* data_u() const { return data_y() + stride_y() * height_; }
  const uint8_t* data_v() const { return data_u() + stride_u() * chroma_height(); }
  uint8_t* mutable_data_y() { return data_.get(); }
  uint8_t* mutable_data_u() { return mutable_data_y() + stride_y() * height_; }
  uint8_t* mutable_data_v() { return mutable_data_u() + stride_u() * chroma_height(); }
  // Paints the whole picture with one colour.
  void fill(uint8_t y, uint8_t u, uint8_t v);

  I420Buffer(int width, int height);

 private:
  // Buffers that copy() and scaled() write whole skip the zero fill.
  struct Unfilled {
    explicit Unfilled() = default;
  };

 public:
  I420Buffer(int width, int height, Unfilled);

 private:
  friend class I420BufferPool;
  static size_t bytes(int width, int height);
  void copy_planes(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v, int stride_v);

  int width_;
  int height_;
  std::unique_ptr<uint8_t[]> data_;
};

// The buffers of one stream of pictures, written again once nobody else
// holds them, so that the stream does not allocate a buffer per picture.
// One thread at a time.
class I420BufferPool {
 public:
  // Keeps at most `limit` buffers; past that, buffers are made and let go.
  explicit I420BufferPool(std::size_t limit) : limit_(limit) {}
  // A copy of the planes in a buffer of the pool.
  std::shared_ptr<I420Buffer> copy(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v,
                                   int stride_v, int width, int height);

 private:
  std::size_t limit_;
  std::vector<std::shared_ptr<I420Buffer>> buffers_;
};

enum class VideoRotation { R0 = 0, R90 = 90, R180 = 180, R270 = 270 };

struct VideoFrame {
  std::shared_ptr<VideoFrameBuffer> buffer;
  int64_t timestamp_us = 0;  // capture time
  uint32_t rtp_timestamp = 0;
  std::optional<int64_t> presentation_timestamp_us;
  VideoRotation rotation = VideoRotation::R0;
  uint16_t id = 0;

  int width() const { return buffer ? buffer->width() : 0; }
  int height() const { return buffer ? buffer->height() : 0; }
};

// Microseconds of the monotonic clock, the time base of frame timestamps.
int64_t time_micros();

}  // namespace kest::engine
