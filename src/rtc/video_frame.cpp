/*
 * Converts video frames and buffers between the typed side and the engine. An incoming frame gets
 * its metadata from the trailer handler, its rotation checked, and its buffer wrapped as I420 or
 * native by typed_buffer; an outgoing one hands over its buffer through engine_buffer, while its
 * metadata travels separately as a record. Sizes and strides are unsigned on the typed side and
 * signed in the bridge, so they pass a range check on the way in. Packed output goes through I420
 * whatever the buffer's kind.
 */
#include "rtc/video_frame.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"
#include "rtc/handle.hpp"
#include "rtc/yuv_helper.hpp"

namespace kest::rtc {

namespace {

// Stops the process rather than let a large value turn negative: 2147483647 passes, 2147483648
// does not.
int checked_int(std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    kest::fatal("a buffer size or stride fits in a signed 32-bit number");
  }
  return static_cast<int>(value);
}

// The engine's rotation is taken as its number of degrees; anything but the four quarter turns is
// fatal, so no typed frame carries another angle.
VideoRotation rotation_of(int engine_rotation) {
  switch (engine_rotation) {
    case 0:
      return VideoRotation::R0;
    case 90:
      return VideoRotation::R90;
    case 180:
      return VideoRotation::R180;
    case 270:
      return VideoRotation::R270;
    default:
      kest::fatal("invalid VideoRotation");
  }
}

}  // namespace

std::string VideoBuffer::to_string() const {
  const char* name = buffer_type() == VideoBufferType::I420 ? "I420Buffer" : "NativeBuffer";
  return fmt::format("{} {{ width: {}, height: {} }}", name, width(), height());
}

void VideoBuffer::to_argb(VideoFormatType format, std::span<std::uint8_t> dst, std::uint32_t dst_stride,
                          std::int32_t width, std::int32_t height) const {
  // Declared outside the branch because source may point into it, and the plane spans below are
  // used until the conversion ends.
  std::optional<I420Buffer> converted;
  // The cast holds because I420Buffer is the class that passes this kind to the base constructor;
  // an I420 picture is thus read in place, without a temporary copy.
  const I420Buffer* source = buffer_type() == VideoBufferType::I420 ? static_cast<const I420Buffer*>(this) : nullptr;
  if (source == nullptr) source = &converted.emplace(to_i420());
  const auto [y, u, v] = source->data();
  const auto [sy, su, sv] = source->strides();
  switch (format) {
    case VideoFormatType::ARGB:
      yuv_helper::i420_to_argb(y, sy, u, su, v, sv, dst, dst_stride, width, height);
      break;
    case VideoFormatType::BGRA:
      yuv_helper::i420_to_bgra(y, sy, u, su, v, sv, dst, dst_stride, width, height);
      break;
    case VideoFormatType::ABGR:
      yuv_helper::i420_to_abgr(y, sy, u, su, v, sv, dst, dst_stride, width, height);
      break;
    case VideoFormatType::RGBA:
      yuv_helper::i420_to_rgba(y, sy, u, su, v, sv, dst, dst_stride, width, height);
      break;
  }
}

I420Buffer I420Buffer::create(std::uint32_t width, std::uint32_t height) {
  return I420Buffer(bridge::I420Buffer::create(checked_int(width), checked_int(height)));
}

I420Buffer I420Buffer::with_strides(std::uint32_t width, std::uint32_t height, std::uint32_t stride_y,
                                    std::uint32_t stride_u, std::uint32_t stride_v) {
  return I420Buffer(bridge::I420Buffer::with_strides(checked_int(width), checked_int(height), checked_int(stride_y),
                                                     checked_int(stride_u), checked_int(stride_v)));
}

I420Buffer I420Buffer::black(std::uint32_t width, std::uint32_t height) {
  return I420Buffer(bridge::I420Buffer::black(checked_int(width), checked_int(height)));
}

std::uint32_t I420Buffer::width() const { return static_cast<std::uint32_t>(planar().width()); }

std::uint32_t I420Buffer::height() const { return static_cast<std::uint32_t>(planar().height()); }

I420Buffer I420Buffer::to_i420() const { return I420Buffer(planar().copy()); }

std::shared_ptr<engine::VideoFrameBuffer> I420Buffer::engine_buffer() const { return planar().to_engine(); }

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> I420Buffer::strides() const {
  const auto& p = planar();
  // Planes are numbered Y 0, U 1, V 2, here and in both data accessors.
  return {static_cast<std::uint32_t>(p.stride(0)), static_cast<std::uint32_t>(p.stride(1)),
          static_cast<std::uint32_t>(p.stride(2))};
}

std::tuple<std::span<std::uint8_t>, std::span<std::uint8_t>, std::span<std::uint8_t>> I420Buffer::data_mut() {
  // The bridge gives writable planes even through a const reference, so the constness of the
  // pixels is kept only by the return type of data() and by data_mut() not being const.
  const auto& p = planar();
  return {p.plane(0), p.plane(1), p.plane(2)};
}

std::tuple<std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::span<const std::uint8_t>>
I420Buffer::data() const {
  const auto& p = planar();
  return {p.plane(0), p.plane(1), p.plane(2)};
}

I420Buffer I420Buffer::scale(std::uint32_t width, std::uint32_t height) const {
  return I420Buffer(planar().scale(checked_int(width), checked_int(height)));
}

std::uint32_t NativeBuffer::width() const { return static_cast<std::uint32_t>(take(buffer_, type_name).width()); }

std::uint32_t NativeBuffer::height() const { return static_cast<std::uint32_t>(take(buffer_, type_name).height()); }

I420Buffer NativeBuffer::to_i420() const {
  auto converted = take(buffer_, type_name).to_i420();
  // A failed conversion comes back as null and ends the process, so callers such as to_argb need
  // no error path.
  if (!converted) kest::fatal("a native buffer converts to I420");
  return I420Buffer(bridge::I420Buffer::wrap(std::move(converted)));
}

std::shared_ptr<engine::VideoFrameBuffer> NativeBuffer::engine_buffer() const { return buffer_; }

std::unique_ptr<VideoBuffer> typed_buffer(std::shared_ptr<engine::VideoFrameBuffer> buffer) {
  // The kind is read before the pointer is moved away, and it is what justifies the unchecked
  // downcast below. Every kind other than I420 becomes a NativeBuffer and reports itself as
  // Native.
  if (take(buffer, VideoBuffer::type_name).type() == engine::VideoFrameBufferType::I420) {
    return std::make_unique<I420Buffer>(
        bridge::I420Buffer::wrap(std::static_pointer_cast<engine::I420Buffer>(std::move(buffer))));
  }
  return std::make_unique<NativeBuffer>(std::move(buffer));
}

FrameMetadataRecord to_record(const std::optional<FrameMetadata>& metadata) {
  // Without metadata the record is value-initialised; with it the first field is true, even if all
  // the optional fields are unset. Metadata holding only frame id 7 gives true, 0, 7 and no bytes.
  if (!metadata) return {};
  return {true, metadata->user_timestamp.value_or(0), metadata->frame_id.value_or(0),
          metadata->user_data.value_or(std::vector<std::uint8_t>{})};
}

engine::VideoFrame to_engine_frame(const VideoFrame& frame) {
  engine::VideoFrame engine;
  // A plain cast works because the typed enumerators are the degrees themselves, which rotation_of
  // also expects of the engine.
  engine.rotation = static_cast<engine::VideoRotation>(frame.rotation);
  engine.timestamp_us = frame.timestamp_us;
  // The metadata is not carried by the engine frame; a caller that needs it passes to_record's
  // result beside the frame.
  engine.buffer = take(frame.buffer).engine_buffer();
  return engine;
}

VideoFrame from_engine_frame(const engine::VideoFrame& frame, bridge::PacketTrailerHandler* trailer) {
  VideoFrame typed;
  if (trailer != nullptr) {
    const std::uint64_t user_timestamp = trailer->lookup_frame_metadata(frame.rtp_timestamp);
    // kNoRecord means nothing was stored for this RTP timestamp, and frame_metadata stays empty. A
    // timestamp of 0 is different: the record exists, but its user timestamp was not set.
    if (user_timestamp != bridge::PacketTrailerHandler::kNoRecord) {
      FrameMetadata metadata;
      // Neither of these two calls names a frame, so both have to come after the lookup whose
      // record they describe.
      const std::uint32_t frame_id = trailer->last_frame_id();
      auto user_data = trailer->last_user_data();
      // Undoes the defaults of to_record: 0 and an empty byte list read as unset, so an explicit 0
      // does not survive the round trip.
      if (user_timestamp != 0) metadata.user_timestamp = user_timestamp;
      if (frame_id != 0) metadata.frame_id = frame_id;
      if (!user_data.empty()) metadata.user_data = std::move(user_data);
      typed.frame_metadata = std::move(metadata);
      // Reported only when a record was found, with the raw numbers, so an unset field goes out as
      // 0.
      trailer->report_subscribe_timing(2, user_timestamp, frame_id);
    }
  }
  typed.rotation = rotation_of(static_cast<int>(frame.rotation));
  typed.timestamp_us = frame.timestamp_us;
  // The engine frame is const, so this adds a reference to its buffer, and the typed frame may
  // outlive it.
  typed.buffer = typed_buffer(frame.buffer);
  return typed;
}

}  // namespace kest::rtc
