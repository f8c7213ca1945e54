#pragma once
// AV1 access units as producers hand them in (IVF container, IVF frame
// headers, Annex B, stray OBUs) turned into the plain OBU sequence the AV1
// packetizer takes.

#include <cstdint>
#include <span>
#include <vector>

namespace kest::rtc::bridge {

struct ObuInfo {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // header, extension, size field and payload
  std::int32_t type = 0;
  bool has_size_field = false;

  bool operator==(const ObuInfo&) const = default;
};

inline constexpr std::int32_t kObuSequenceHeader = 1;

// The kept OBUs (temporal delimiters, tile lists and padding left out); empty
// when any header or size is malformed.
std::vector<ObuInfo> parse_av1_obus(std::span<const std::uint8_t> bytes);
// Not empty and at least one kept OBU.
bool is_av1_obu_stream(std::span<const std::uint8_t> bytes);
// Removes a 12-byte IVF frame header that describes the rest exactly.
bool strip_ivf_frame_header(std::vector<std::uint8_t>& buffer);
// Replaces one complete Annex B temporal unit by its OBUs.
bool convert_annex_b_temporal_unit(std::vector<std::uint8_t>& buffer);
// Drops OBUs that are not kept; true when anything was dropped.
bool compact_av1_obus(std::vector<std::uint8_t>& buffer);
// IVF headers, Annex B, then compaction; the result is the compaction's.
bool normalize_av1_access_unit(std::vector<std::uint8_t>& buffer);
// The first sequence header OBU, whole, into `out`.
bool extract_sequence_header(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
// Puts `header` in front of a unit that has no sequence header.
void prepend_sequence_header(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> header);

}  // namespace kest::rtc::bridge
