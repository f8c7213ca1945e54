#pragma once
// H.264 byte-stream helpers for encrypted frames: where the first slice
// starts, and the emulation-prevention escaping that keeps ciphertext from
// looking like a start code to the packetizer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kest::engine::crypto {

// The offset just past the first slice's NAL header and one more byte (the
// part a depacketizer reads); none when the bytes are not a byte stream that
// starts with a start code or hold no slice (NAL types 1 and 5).
std::optional<std::size_t> h264_slice_header_end(std::span<const std::uint8_t> frame);

// Three-byte start codes (00 00 01) widened to four (00 00 00 01), the form a
// depacketizer rebuilds.
std::vector<std::uint8_t> normalize_start_codes(std::span<const std::uint8_t> bytes);

// Inserts 03 before every byte of 3 or less that follows two zeros.
void append_escaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
// Whether `bytes` hold an escape (00 00 03) that must be removed.
bool needs_unescaping(std::span<const std::uint8_t> bytes);
// Removes the 03 of every 00 00 03.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> bytes);

}  // namespace kest::engine::crypto
