/*
 * Converts between bytes and lower-case hex, and makes byte vectors from text or from a size and a
 * seed.
 */
#pragma once
// Byte helpers for the encryption tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kest::engine::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // The bound leaves out an unpaired last digit: "abc" gives only 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Bytes that look like media: varied, never a start code.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 7) {
  std::vector<std::uint8_t> out(size);
  // Values stay within 0x40 to 0xef, starting 0x47, 0x54 for seed 7. Without zero bytes no start
  // code can form.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(0x40 + (seed + i * 13) % 0xb0);
  return out;
}

}  // namespace kest::engine::testing
