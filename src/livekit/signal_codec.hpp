#pragma once
// The signal WebSocket's frames: one protocol message each, SignalRequest
// out, SignalResponse in. Reading a frame is the client's first contact with
// the server's bytes, so it takes anything and answers a message or a reason
// to drop the frame.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::livekit {

// Larger frames are refused by the socket before they are decoded.
inline constexpr std::size_t max_signal_frame = 4u << 20;

// A reason the frame was dropped: empty, too large, not the message, or a
// message of a kind this client does not know.
std::expected<::livekit::SignalResponse, std::string> decode_signal_response(std::string_view frame);

std::string encode_signal_request(const ::livekit::SignalRequest& request);

}  // namespace kest::livekit
