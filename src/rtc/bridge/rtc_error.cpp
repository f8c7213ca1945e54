/*
 * Packs error records into one text, with fixed-width hexadecimal fields ahead of the free text so
 * that a reader can cut it by position.
 */
#include "rtc/bridge/rtc_error.hpp"

#include <fmt/format.h>

namespace kest::rtc::bridge {

std::string encode_rtc_error(const RtcError& error) {
  return fmt::format("{:08x}{:08x}{:02x}{:04x}{}", error.error_type, error.error_detail,
                     error.has_sctp_cause_code ? 1 : 0, error.sctp_cause_code, error.message);
}

std::string encode_sdp_parse_error(const SdpParseError& error) {
  // The line "v=1" with the description "bad" gives "00000003v=1bad"; the length marks where the
  // line ends.
  return fmt::format("{:08x}{}{}", error.line.size(), error.line, error.description);
}

}  // namespace kest::rtc::bridge
