#pragma once
// Error values of the engine: every failing operation answers with one of these
// instead of throwing. An operation with nothing to return answers
// RtcErrorOr<void>; an RtcError always means a failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kest::engine {

enum class RtcErrorType : int32_t {
  UnsupportedOperation = 1,
  UnsupportedParameter = 2,
  InvalidParameter = 3,
  InvalidRange = 4,
  SyntaxError = 5,
  InvalidState = 6,
  InvalidModification = 7,
  NetworkError = 8,
  ResourceExhausted = 9,
  InternalError = 10,
  OperationErrorWithData = 11,
};

enum class RtcErrorDetailType : int32_t {
  None = 0,
  DataChannelFailure = 1,
  DtlsFailure = 2,
  FingerprintFailure = 3,
  SctpFailure = 4,
  SdpSyntaxError = 5,
  HardwareEncoderNotAvailable = 6,
  HardwareEncoderError = 7,
};

// Where a session description or candidate text was refused: the whole
// offending line (a candidate's text), its number from 1 (0 for a
// candidate), and why.
struct SdpSyntax {
  std::string line;
  std::size_t line_number = 0;
  std::string reason;

  bool operator==(const SdpSyntax&) const = default;
};

class RtcError {
 public:
  RtcError(RtcErrorType type, std::string message) : type_(type), message_(std::move(message)) {}

  RtcErrorType type() const { return type_; }
  // The whole text, as logged.
  const std::string& message() const { return message_; }
  RtcErrorDetailType error_detail() const { return detail_; }
  void set_error_detail(RtcErrorDetailType detail) { detail_ = detail; }
  std::optional<uint16_t> sctp_cause_code() const { return sctp_cause_code_; }
  void set_sctp_cause_code(uint16_t code) { sctp_cause_code_ = code; }
  // Set for a refused session description or candidate text.
  const std::optional<SdpSyntax>& sdp_syntax() const { return sdp_syntax_; }
  void set_sdp_syntax(SdpSyntax syntax) { sdp_syntax_ = std::move(syntax); }

 private:
  RtcErrorType type_;
  std::string message_;
  RtcErrorDetailType detail_ = RtcErrorDetailType::None;
  std::optional<uint16_t> sctp_cause_code_;
  std::optional<SdpSyntax> sdp_syntax_;
};

template <typename T>
using RtcErrorOr = std::expected<T, RtcError>;

inline std::unexpected<RtcError> rtc_error(RtcErrorType type, std::string message) {
  return std::unexpected(RtcError(type, std::move(message)));
}

std::string_view error_type_name(RtcErrorType type);

}  // namespace kest::engine
