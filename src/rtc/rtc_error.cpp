/*
 * Turns the failure texts of the engine side into typed errors and formats those errors for
 * display. Each text starts with fixed-width hexadecimal fields, which the decoders read and check
 * before they take the rest as free text. The two "from_failure" functions fall back to keeping
 * the whole text when decoding fails, so a message is not lost.
 */
#include "rtc/rtc_error.hpp"

#include <fmt/format.h>

namespace kest::rtc {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of hexadecimal digits, or "+" and one digit fewer than its width.
std::optional<std::uint32_t> read_hex_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  if (field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : field) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    // Callers pass at most 8 characters, so the value fits 32 bits: "ffffffff" gives 4294967295.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// In UTF-8, every byte after a character's first has the top bits 10; 0xA9 masked with 0xC0 gives
// 0x80.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view rtc_error_type_name(RtcErrorType type) {
  switch (type) {
    case RtcErrorType::Internal:
      return "Internal";
    case RtcErrorType::InvalidSdp:
      return "InvalidSdp";
    case RtcErrorType::InvalidState:
      return "InvalidState";
  }
  // Reached only by a number outside the three enumerators.
  return "Internal";
}

std::string to_string(const RtcError& error) {
  return fmt::format("an RtcError occurred: {} - {}", rtc_error_type_name(error.error_type), error.message);
}

std::string to_string(const SdpParseError& error) {
  return fmt::format("Failed to parse sdp: {} - {}", error.line, error.description);
}

std::optional<bridge::RtcError> decode_rtc_error(std::string_view text) {
  // The layout is 8 digits of type, 8 of detail, 2 of flag and 4 of cause, 22 in all, then the
  // message. "0000000a" "00000002" "01" "000c" "boom" reads as type 10, detail 2, cause code 12
  // and message "boom". Exactly 22 characters mean an empty message.
  if (text.size() < 22) return std::nullopt;
  const auto type = read_hex_field(text.substr(0, 8));
  const auto detail = read_hex_field(text.substr(8, 8));
  const auto flag = read_hex_field(text.substr(16, 2));
  const auto cause = read_hex_field(text.substr(18, 4));
  if (!type || !detail || !flag || !cause) return std::nullopt;
  bridge::RtcError record;
  // Well-formed numbers outside the known range do not reject the record: type 12 becomes NONE and
  // detail 8 becomes 0, while the message is kept.
  record.error_type = (*type >= 1 && *type <= 11) ? *type : bridge::NONE;
  record.error_detail = (*detail >= 1 && *detail <= 7) ? *detail : 0;
  record.has_sctp_cause_code = *flag == 1;
  record.sctp_cause_code = static_cast<std::uint16_t>(*cause);
  record.message = std::string(text.substr(22));
  return record;
}

// Only the type and message survive; the detail and the SCTP cause code have no place in the typed
// error.
RtcError typed_rtc_error(const bridge::RtcError& record) {
  const auto type = record.error_type == bridge::INVALID_STATE ? RtcErrorType::InvalidState : RtcErrorType::Internal;
  return RtcError{type, record.message};
}

RtcError rtc_error_from_failure(std::string_view text) {
  if (auto record = decode_rtc_error(text)) return typed_rtc_error(*record);
  return RtcError{RtcErrorType::Internal, std::string(text)};
}

std::optional<SdpParseError> decode_sdp_parse_error(std::string_view text) {
  if (text.size() < 8) return std::nullopt;
  const auto length = read_hex_field(text.substr(0, 8));
  // The size check above keeps the subtraction from wrapping. The length counts the bytes of the
  // line, and what follows is the description: "00000003a=xbad" gives line "a=x" and description
  // "bad".
  if (!length || *length > text.size() - 8) return std::nullopt;
  const std::size_t line_end = 8 + *length;
  // A length that would cut a UTF-8 character in two breaks the layout. When the line reaches the
  // end of the text there is no byte to check and the description is empty.
  if (line_end < text.size() && is_continuation_byte(text[line_end])) return std::nullopt;
  return SdpParseError{std::string(text.substr(8, *length)), std::string(text.substr(line_end))};
}

SdpParseError sdp_parse_error_from_failure(std::string_view text) {
  if (auto error = decode_sdp_parse_error(text)) return std::move(*error);
  return SdpParseError{"", std::string(text)};
}

}  // namespace kest::rtc
