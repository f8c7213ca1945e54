#pragma once
// Pictures as the typed side sees them: frames with rotation, timestamp and
// optional packet-trailer metadata, and their buffers. A typed buffer owns
// one reference to a buffer of the engine side; handing it across copies no
// pixel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "rtc/bridge/video_frame_buffer.hpp"
#include "rtc/bridge/video_track_source.hpp"

namespace kest::rtc {

namespace bridge {
class PacketTrailerHandler;
}

enum class VideoRotation : std::uint16_t { R0 = 0, R90 = 90, R180 = 180, R270 = 270 };

struct FrameMetadata {
  std::optional<std::uint64_t> user_timestamp;
  std::optional<std::uint32_t> frame_id;
  std::optional<std::vector<std::uint8_t>> user_data;

  bool operator==(const FrameMetadata&) const = default;
};

// The typed numbering of buffer kinds. The engine makes I420 and native
// (engine-specific) buffers only, so the other kinds never reach the typed side.
enum class VideoBufferType : int { Native = 0, I420 = 1, I420A = 2, I422 = 3, I444 = 4, I010 = 5, NV12 = 6 };

// Packed 4-byte formats, named as libyuv names them.
enum class VideoFormatType : int { ARGB = 0, BGRA = 1, ABGR = 2, RGBA = 3 };

class I420Buffer;

// The common buffer interface.
class VideoBuffer {
 public:
  static constexpr const char* type_name = "VideoFrameBuffer";

  virtual ~VideoBuffer() = default;
  VideoBuffer(const VideoBuffer&) = delete;
  VideoBuffer& operator=(const VideoBuffer&) = delete;

  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  VideoBufferType buffer_type() const { return type_; }
  // A new I420 buffer; on an I420 buffer a copy with tight strides.
  virtual I420Buffer to_i420() const = 0;
  // Fills `dst` with the picture in a packed format; width and height are the
  // caller's, a negative height writes it upside down.
  void to_argb(VideoFormatType format, std::span<std::uint8_t> dst, std::uint32_t dst_stride, std::int32_t width,
               std::int32_t height) const;
  // This buffer seen as kind T (I420Buffer, NativeBuffer) when it is of that
  // kind, otherwise null.
  template <typename T>
  T* as() {
    return type_ == T::kind ? static_cast<T*>(this) : nullptr;
  }
  // "I420Buffer { width: 640, height: 360 }"
  std::string to_string() const;
  // The engine's buffer of these pixels, for a frame handed to the engine.
  virtual std::shared_ptr<engine::VideoFrameBuffer> engine_buffer() const = 0;

 protected:
  explicit VideoBuffer(VideoBufferType type) : type_(type) {}
  VideoBuffer(VideoBuffer&&) = default;
  VideoBuffer& operator=(VideoBuffer&&) = default;

 private:
  VideoBufferType type_;
};

class I420Buffer final : public VideoBuffer {
 public:
  static constexpr VideoBufferType kind = VideoBufferType::I420;

  explicit I420Buffer(bridge::I420Buffer buffer) : VideoBuffer(kind), buffer_(std::move(buffer)) {}
  I420Buffer(I420Buffer&&) = default;
  I420Buffer& operator=(I420Buffer&&) = default;

  // Strides width, (width+1)/2, (width+1)/2; contents undefined.
  static I420Buffer create(std::uint32_t width, std::uint32_t height);
  static I420Buffer with_strides(std::uint32_t width, std::uint32_t height, std::uint32_t stride_y,
                                 std::uint32_t stride_u, std::uint32_t stride_v);
  // Y 0, U and V 128.
  static I420Buffer black(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const override;
  std::uint32_t height() const override;
  I420Buffer to_i420() const override;
  std::shared_ptr<engine::VideoFrameBuffer> engine_buffer() const override;

  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> strides() const;
  // Y of stride_y x height bytes, U and V of their stride x (height+1)/2.
  std::tuple<std::span<std::uint8_t>, std::span<std::uint8_t>, std::span<std::uint8_t>> data_mut();
  std::tuple<std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::span<const std::uint8_t>> data() const;
  I420Buffer scale(std::uint32_t width, std::uint32_t height) const;

 private:
  const bridge::I420Buffer& planar() const { return buffer_; }

  bridge::I420Buffer buffer_;
};

// An engine-specific buffer: only its size and its conversion are offered.
class NativeBuffer final : public VideoBuffer {
 public:
  static constexpr VideoBufferType kind = VideoBufferType::Native;

  explicit NativeBuffer(std::shared_ptr<engine::VideoFrameBuffer> buffer)
      : VideoBuffer(kind), buffer_(std::move(buffer)) {}

  std::uint32_t width() const override;
  std::uint32_t height() const override;
  I420Buffer to_i420() const override;
  std::shared_ptr<engine::VideoFrameBuffer> engine_buffer() const override;

 private:
  std::shared_ptr<engine::VideoFrameBuffer> buffer_;
};

struct VideoFrame {
  VideoRotation rotation = VideoRotation::R0;
  std::int64_t timestamp_us = 0;
  std::optional<FrameMetadata> frame_metadata;
  std::unique_ptr<VideoBuffer> buffer;
};

// The record that travels beside an engine frame into a video source.
using FrameMetadataRecord = bridge::FrameMetadataRecord;
FrameMetadataRecord to_record(const std::optional<FrameMetadata>& metadata);

// Typed to engine: the same pixels (copied once only when their strides are
// not the engine's).
engine::VideoFrame to_engine_frame(const VideoFrame& frame);
// Engine to typed; with a handler the frame's trailer record is taken out of
// its store and subscribe stage 2 is reported.
VideoFrame from_engine_frame(const engine::VideoFrame& frame, bridge::PacketTrailerHandler* trailer);

// The typed buffer of an engine buffer, viewing the same pixels.
std::unique_ptr<VideoBuffer> typed_buffer(std::shared_ptr<engine::VideoFrameBuffer> buffer);

}  // namespace kest::rtc
