#pragma once
// The CSRF token travels back to the server in one request header on every
// POST, byte for byte as the server gave it.

#include <string_view>

namespace kest::api {

inline constexpr std::string_view csrf_header = "X-CSRF";

// Whether `value` may be sent as a header value: no byte below 0x20 except the
// tab, and no 0x7F. Bytes from 0x80 up pass as they are; an empty value is
// valid. A request whose token fails this is not sent at all.
constexpr bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace kest::api
