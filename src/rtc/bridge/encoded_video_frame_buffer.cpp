/*
 * Recognises pre-encoded buffers and carries encoder feedback to their producer through state both
 * sides share; a buffer without the matching channel ignores the call.
 */
#include "rtc/bridge/encoded_video_frame_buffer.hpp"

namespace kest::rtc::bridge {

EncodedVideoFrameBuffer* as_encoded_video_frame_buffer(engine::VideoFrameBuffer* buffer) {
  if (buffer == nullptr || buffer->type() != engine::VideoFrameBufferType::Native) return nullptr;
  // Native alone does not prove the class, so the cast decides and gives null for another one.
  return dynamic_cast<EncodedVideoFrameBuffer*>(buffer);
}

void request_key_frame(EncodedVideoFrameBuffer* buffer) {
  if (buffer != nullptr && buffer->keyframe_request) buffer->keyframe_request->store(true);
}

void update_rate_control(EncodedVideoFrameBuffer* buffer, std::uint64_t bitrate_bps, double frame_rate) {
  if (buffer == nullptr || !buffer->rate_control) return;
  EncodedRateControlState& state = *buffer->rate_control;
  // One lock covers both rates and the flag, so a reader holding it never sees a half-updated
  // pair.
  std::lock_guard lock(state.mutex);
  state.target_bitrate_bps = bitrate_bps;
  state.target_frame_rate = frame_rate;
  state.rates_pending = true;
}

}  // namespace kest::rtc::bridge
