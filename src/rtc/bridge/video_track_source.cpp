/*
 * Takes captured frames, gives them engine-clock timestamps and forwards them to the engine
 * source. One mutex covers the whole push, so timestamps, metadata and encoded sequence numbers
 * follow the order in which frames reach the sinks. A sink must therefore not call back into this
 * object on the same thread, as the mutex is not recursive.
 */
#include "rtc/bridge/video_track_source.hpp"

#include <algorithm>

#include "rtc/bridge/encoded_video_frame_buffer.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc::bridge {

VideoTrackSource::VideoTrackSource(VideoResolution resolution, bool is_screencast)
    : engine_(std::make_shared<engine::VideoTrackSource>(is_screencast)), resolution_(resolution) {}

// With a first capture at 1000 and now at 5000 the offset stays 4000; a capture at 2000 maps to
// 6000, but is cut to 5900 if that is now.
std::int64_t VideoTrackSource::align(std::int64_t capture_us, std::int64_t now_us) {
  if (!clock_offset_us_) clock_offset_us_ = now_us - capture_us;
  return std::min(capture_us + *clock_offset_us_, now_us);
}

bool VideoTrackSource::on_captured_frame(const engine::VideoFrame& frame, const FrameMetadataRecord& metadata) {
  std::lock_guard lock(mutex_);
  const std::int64_t aligned = align(frame.timestamp_us, engine::time_micros());
  // Strictly increasing, so metadata keys stay unique even for two frames
  // that align to one instant.
  const std::int64_t presentation = std::max(aligned, last_presentation_us_ + 1);
  // Advanced even when the frame has no buffer and is dropped below, so its metadata key is not
  // reused.
  last_presentation_us_ = presentation;
  // Recorded before anything may drop the frame.
  if (metadata.present && trailer_) {
    trailer_->store_frame_metadata(static_cast<std::uint64_t>(presentation), metadata.user_timestamp,
                                   metadata.frame_id, metadata.user_data);
  }
  if (!frame.buffer) return false;
  // One missing dimension replaces both, and later frames of another size leave the result
  // unchanged.
  if (resolution_.width == 0 || resolution_.height == 0) {
    resolution_ = {static_cast<std::uint32_t>(frame.buffer->width()),
                   static_cast<std::uint32_t>(frame.buffer->height())};
  }
  // Written into the shared buffer itself, so it must precede on_frame; raw frames use up no
  // sequence number.
  if (auto* encoded = as_encoded_video_frame_buffer(frame.buffer.get())) {
    encoded->source = this;
    encoded->sequence = next_encoded_sequence_++;
  }
  if (trailer_) trailer_->report_publish_timing(0, metadata.user_timestamp, metadata.frame_id);
  engine::VideoFrame out = frame;
  // May repeat between frames, unlike the presentation timestamp.
  out.timestamp_us = aligned;
  out.presentation_timestamp_us = presentation;
  engine_->on_frame(out);
  return true;
}

VideoResolution VideoTrackSource::video_resolution() const {
  std::lock_guard lock(mutex_);
  return resolution_;
}

void VideoTrackSource::set_packet_trailer_handler(std::shared_ptr<PacketTrailerHandler> handler) {
  std::lock_guard lock(mutex_);
  trailer_ = std::move(handler);
}

}  // namespace kest::rtc::bridge
