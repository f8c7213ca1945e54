#pragma once
// The typed side's errors and the readers of the engine side's failure texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc {

enum class RtcErrorType : std::uint8_t { Internal = 0, InvalidSdp = 1, InvalidState = 2 };

std::string_view rtc_error_type_name(RtcErrorType type);

struct RtcError {
  RtcErrorType error_type = RtcErrorType::Internal;
  std::string message;

  bool operator==(const RtcError&) const = default;
};

using SdpParseError = bridge::SdpParseError;

// "an RtcError occurred: <type> - <message>"
std::string to_string(const RtcError& error);
// "Failed to parse sdp: <line> - <description>"
std::string to_string(const SdpParseError& error);

// The record of an encoded RtcError text; none when the text is unreadable.
std::optional<bridge::RtcError> decode_rtc_error(std::string_view text);

// The typed error of a record: InvalidState for INVALID_STATE, else Internal.
RtcError typed_rtc_error(const bridge::RtcError& record);
// The typed error of a failure text: an unreadable text is Internal with the
// whole text as message.
RtcError rtc_error_from_failure(std::string_view text);

// The record of an encoded SdpParseError text; none when the text breaks the
// layout.
std::optional<SdpParseError> decode_sdp_parse_error(std::string_view text);
// The error of a parse failure text; a text that breaks the layout is kept
// whole as the description.
SdpParseError sdp_parse_error_from_failure(std::string_view text);

}  // namespace kest::rtc
