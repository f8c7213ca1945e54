#pragma once
// Error values of the engine: every failing operation answers with one of these
// instead of throwing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kest::engine {

enum class RtcErrorType : int32_t {
  None = 0,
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

class RtcError {
 public:
  RtcError() = default;
  RtcError(RtcErrorType type, std::string message) : type_(type), message_(std::move(message)) {}

  static RtcError ok() { return {}; }

  bool is_ok() const { return type_ == RtcErrorType::None; }
  RtcErrorType type() const { return type_; }
  const std::string& message() const { return message_; }
  RtcErrorDetailType error_detail() const { return detail_; }
  void set_error_detail(RtcErrorDetailType detail) { detail_ = detail; }
  std::optional<uint16_t> sctp_cause_code() const { return sctp_cause_code_; }
  void set_sctp_cause_code(uint16_t code) { sctp_cause_code_ = code; }

 private:
  RtcErrorType type_ = RtcErrorType::None;
  std::string message_;
  RtcErrorDetailType detail_ = RtcErrorDetailType::None;
  std::optional<uint16_t> sctp_cause_code_;
};

template <typename T>
using RtcErrorOr = std::expected<T, RtcError>;

inline std::unexpected<RtcError> rtc_error(RtcErrorType type, std::string message) {
  return std::unexpected(RtcError(type, std::move(message)));
}

std::string_view error_type_name(RtcErrorType type);

}  // namespace kest::engine
