#pragma once
// Engine-side error records and the texts a failing engine-side operation
// carries to the typed side inside a BridgeException.

#include <cstdint>
#include <exception>
#include <string>

namespace kest::rtc::bridge {

// The engine's error types.
enum RtcErrorKind : std::uint32_t {
  NONE = 0,
  UNSUPPORTED_OPERATION = 1,
  UNSUPPORTED_PARAMETER = 2,
  INVALID_PARAMETER = 3,
  INVALID_RANGE = 4,
  SYNTAX_ERROR = 5,
  INVALID_STATE = 6,
  INVALID_MODIFICATION = 7,
  NETWORK_ERROR = 8,
  RESOURCE_EXHAUSTED = 9,
  INTERNAL_ERROR = 10,
  OPERATION_ERROR_WITH_DATA = 11,
};

struct RtcError {
  std::uint32_t error_type = NONE;
  std::string message;
  std::uint32_t error_detail = 0;
  bool has_sctp_cause_code = false;
  std::uint16_t sctp_cause_code = 0;

  bool operator==(const RtcError&) const = default;
};

struct SdpParseError {
  std::string line;
  std::string description;

  bool operator==(const SdpParseError&) const = default;
};

// type (8 hex digits), detail (8), cause flag ("00"/"01"), cause code (4),
// then the message unchanged.
std::string encode_rtc_error(const RtcError& error);
// line length (8 hex digits), the line, the description.
std::string encode_sdp_parse_error(const SdpParseError& error);

// How a failing engine-side operation reports: its text is an encoded
// RtcError or SdpParseError, or a plain message.
class BridgeException : public std::exception {
 public:
  explicit BridgeException(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace kest::rtc::bridge
