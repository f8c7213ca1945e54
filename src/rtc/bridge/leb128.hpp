#pragma once
// Unsigned LEB128 as AV1 uses it for OBU and unit sizes: 7 bits a byte, lowest
// group first, 0x80 on every byte but the last.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kest::rtc::bridge {

struct Leb128 {
  std::uint64_t value;
  std::size_t length;  // bytes the number took
};

// Reads a number at `pos` of at most `max_bytes` bytes, all inside `bytes`.
// None when it runs past the end or its last allowed byte still continues.
std::optional<Leb128> read_leb128(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t max_bytes);

void append_leb128(std::vector<std::uint8_t>& out, std::uint64_t value);

}  // namespace kest::rtc::bridge
