/*
 * Translates between WebSocket frames and protocol messages, without state of its own; a frame
 * that can't be used yields a short reason text.
 */
#include "livekit/signal_codec.hpp"

#include <fmt/format.h>

namespace kest::livekit {

std::expected<::livekit::SignalResponse, std::string> decode_signal_response(std::string_view frame) {
  if (frame.empty()) return std::unexpected("an empty frame");
  if (frame.size() > max_signal_frame) return std::unexpected(fmt::format("a frame of {} bytes", frame.size()));
  ::livekit::SignalResponse response;
  if (!response.ParseFromArray(frame.data(), static_cast<int>(frame.size())))
    return std::unexpected(fmt::format("an unreadable frame of {} bytes", frame.size()));
  // Protobuf keeps unknown fields without failing, so a newer kind of message parses and shows up
  // only here.
  if (response.message_case() == ::livekit::SignalResponse::MESSAGE_NOT_SET)
    return std::unexpected(fmt::format("a message of an unknown kind ({} bytes)", frame.size()));
  return response;
}

std::string encode_signal_request(const ::livekit::SignalRequest& request) { return request.SerializeAsString(); }

}  // namespace kest::livekit
