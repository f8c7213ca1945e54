#include "engine/crypto/nal_units.hpp"

#include <cstddef>

namespace kest::engine::crypto {

namespace {

constexpr std::uint8_t kNalTypeMask = 0x1f;
constexpr std::uint8_t kSliceNonIdr = 1;
constexpr std::uint8_t kSliceIdr = 5;
constexpr std::uint8_t kEmulationByte = 3;

bool four_byte_start_code(std::span<const std::uint8_t> s, std::ptrdiff_t at) {
  return s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 0 && s[at + 3] == 1;
}

// The offsets of the NAL units after each start code; none when bytes come
// before the first start code. The scan is the one every LiveKit client
// runs, so that sender and receiver agree on the clear part.
std::optional<std::vector<std::size_t>> nal_unit_offsets(std::span<const std::uint8_t> s) {
  std::vector<std::size_t> offsets;
  const auto length = static_cast<std::ptrdiff_t>(s.size());
  const std::ptrdiff_t search_end = length - 3;
  std::ptrdiff_t start = 0;
  std::ptrdiff_t pos = 0;
  while (pos < search_end) {
    while (pos < search_end) {
      if (pos < search_end - 1 && four_byte_start_code(s, pos)) break;
      if (s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) break;
      ++pos;
    }
    if (pos >= search_end) pos = length;
    std::ptrdiff_t end = pos;
    while (end > start && s[end - 1] == 0) --end;
    if (start == 0) {
      if (end != start) return std::nullopt;
    } else {
      offsets.push_back(static_cast<std::size_t>(start));
    }
    const std::ptrdiff_t start_code = pos < length - 3 && four_byte_start_code(s, pos) ? 4 : 3;
    start = pos = pos + start_code;
  }
  return offsets;
}

}  // namespace

std::optional<std::size_t> h264_slice_header_end(std::span<const std::uint8_t> frame) {
  const auto offsets = nal_unit_offsets(frame);
  if (!offsets) return std::nullopt;
  for (std::size_t offset : *offsets) {
    const std::uint8_t type = frame[offset] & kNalTypeMask;
    if (type == kSliceNonIdr || type == kSliceIdr) return offset + 2;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> normalize_start_codes(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + 4);
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 2 < bytes.size();) {
    if (bytes[i + 2] == 0) {
      ++i;
      continue;
    }
    if (bytes[i + 2] == 1 && bytes[i] == 0 && bytes[i + 1] == 0 && (i == 0 || bytes[i - 1] != 0)) {
      out.insert(out.end(), bytes.begin() + copied, bytes.begin() + i);
      out.push_back(0);
      copied = i;
    }
    // bytes[i + 2] is not zero, so no start code begins at i + 1 or i + 2.
    i += 3;
  }
  out.insert(out.end(), bytes.begin() + copied, bytes.end());
  return out;
}

void append_escaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  int zeros = 0;
  for (std::uint8_t byte : bytes) {
    if (byte <= kEmulationByte && zeros >= 2) {
      out.push_back(kEmulationByte);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

bool needs_unescaping(std::span<const std::uint8_t> bytes) {
  // The last possible escape is not looked at, as by the other clients; an
  // encrypted frame never ends in one (its last two bytes are 12 and the key index).
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == kEmulationByte) return true;
  }
  return false;
}

std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.size() - i >= 3 && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == kEmulationByte) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
    } else {
      out.push_back(bytes[i++]);
    }
  }
  return out;
}

}  // namespace kest::engine::crypto
