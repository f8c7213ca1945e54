#pragma once
// What may travel in a request header.

#include <string_view>

namespace kest::net {

// Whether `value` may be sent as a header value: no byte below 0x20 except the
// tab, and no 0x7F. Bytes from 0x80 up pass as they are; an empty value is
// valid. A request with a header that fails this is not sent at all.
constexpr bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace kest::net
