/*
 * Converts between integers and the variable-length sizes that the trailer's OBU code walks and
 * writes.
 */
#include "rtc/bridge/leb128.hpp"

namespace kest::rtc::bridge {

std::optional<Leb128> read_leb128(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t max_bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < max_bytes; ++i) {
    if (pos + i >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[pos + i];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    // Example: 0xE5 0x01 gives 0x65 | (1 << 7) = 229 with length 2.
    if ((byte & 0x80) == 0) return Leb128{value, i + 1};
  }
  return std::nullopt;
}

void append_leb128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Testing at the end makes zero take one byte, 0x00.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

}  // namespace kest::rtc::bridge
