/*
 * Recognises the wrappings an AV1 access unit may arrive in and rewrites the buffer in place as
 * bare OBUs. The normalizing function tries each unwrapping step in turn, and a step that does not
 * match exactly leaves the buffer as it was, so the next one can try. Nearly all of it rests on
 * the OBU parser, whose empty result means that nothing usable was found. The sequence header
 * helpers let a caller save that header from one unit and put it in front of another.
 */
#include "rtc/bridge/av1.hpp"

#include <algorithm>
#include <cstring>

#include "rtc/bridge/leb128.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr std::size_t kLebLimit = 9;
constexpr std::size_t kIvfFileHeader = 32;
constexpr std::size_t kIvfFrameHeader = 12;

// In AV1, 2 is a temporal delimiter, 8 a tile list and 15 padding.
bool dropped_type(std::int32_t type) { return type == 2 || type == 8 || type == 15; }

// The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24 would
// reach the sign bit of an int.
std::uint32_t read_le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads a LEB128 size inside [pos, end) that is not 0 and fits in what
// remains after it; the position after the size.
std::optional<std::pair<std::size_t, std::size_t>> unit_size(std::span<const std::uint8_t> bytes, std::size_t pos,
                                                             std::size_t end) {
  const auto size = read_leb128(bytes.first(end), pos, kLebLimit);
  if (!size || size->value == 0) return std::nullopt;
  const std::size_t start = pos + size->length;
  // Compared with the room left instead of summing start and size, which a huge size could
  // overflow.
  if (size->value > end - start) return std::nullopt;
  return std::pair{start, static_cast<std::size_t>(size->value)};
}

// One OBU of an Annex B frame unit, checked as carried.
bool valid_annex_b_obu(std::span<const std::uint8_t> obu) {
  // Reading the first byte needs a non-empty OBU; unit_size ensures it by refusing a size of 0.
  const std::uint8_t header = obu[0];
  std::size_t header_bytes = 1;
  if (header & 0x04) {
    if (obu.size() < 2) return false;
    header_bytes = 2;
  }
  if (header & 0x02) {
    const auto size = read_leb128(obu, header_bytes, kLebLimit);
    if (!size) return false;
    if (header_bytes + size->length + size->value != obu.size()) return false;
  }
  return true;
}

}  // namespace

std::vector<ObuInfo> parse_av1_obus(std::span<const std::uint8_t> bytes) {
  std::vector<ObuInfo> obus;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::uint8_t header = bytes[pos];
    std::size_t body = pos + 1;
    if (header & 0x04) {
      if (pos + 1 >= bytes.size()) return {};
      ++body;
    }
    // Without a size field the OBU takes everything up to the end of the buffer, which makes it
    // the last one.
    std::size_t end = bytes.size();
    const bool has_size = (header & 0x02) != 0;
    if (has_size) {
      const auto size = read_leb128(bytes, body, kLebLimit);
      if (!size) return {};
      const std::size_t payload = body + size->length;
      if (size->value > bytes.size() - payload) return {};
      end = payload + static_cast<std::size_t>(size->value);
    }
    // For the bytes 0A 03 and three more, the header has the size bit set, the payload starts at 2
    // and ends at 5, and the type is (0x0A >> 3) & 0x0F = 1, a sequence header.
    const std::int32_t type = (header >> 3) & 0x0F;
    if (!dropped_type(type)) obus.push_back(ObuInfo{pos, end - pos, type, has_size});
    pos = end;
  }
  return obus;
}

bool is_av1_obu_stream(std::span<const std::uint8_t> bytes) { return !bytes.empty() && !parse_av1_obus(bytes).empty(); }

bool strip_ivf_frame_header(std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < kIvfFrameHeader) return false;
  const std::uint32_t n = read_le32(buffer.data());
  // A 112-byte buffer passes just when its first four bytes say 100. The parse below guards
  // against plain data that happens to match.
  if (n == 0 || buffer.size() - kIvfFrameHeader != n) return false;
  if (parse_av1_obus(std::span(buffer).subspan(kIvfFrameHeader)).empty()) return false;
  buffer.erase(buffer.begin(), buffer.begin() + kIvfFrameHeader);
  return true;
}

bool convert_annex_b_temporal_unit(std::vector<std::uint8_t>& buffer) {
  if (buffer.empty()) return false;
  const std::span<const std::uint8_t> bytes(buffer);
  const auto temporal = read_leb128(bytes, 0, kLebLimit);
  if (!temporal || temporal->value == 0 || temporal->value != bytes.size() - temporal->length) return false;

  // Collected aside because `bytes` views `buffer`, which has to stay intact if a later unit
  // fails. For 05 04 03 0A 01 AA, the temporal unit is 5 bytes, the frame unit 4 and the OBU 3,
  // leaving 0A 01 AA.
  std::vector<std::uint8_t> obus;
  std::size_t pos = temporal->length;
  while (pos < bytes.size()) {
    const auto frame = unit_size(bytes, pos, bytes.size());
    if (!frame) return false;
    const std::size_t frame_end = frame->first + frame->second;
    pos = frame->first;
    while (pos < frame_end) {
      const auto obu = unit_size(bytes, pos, frame_end);
      if (!obu) return false;
      const auto content = bytes.subspan(obu->first, obu->second);
      if (!valid_annex_b_obu(content)) return false;
      obus.insert(obus.end(), content.begin(), content.end());
      pos = obu->first + obu->second;
    }
  }
  if (obus.empty() || parse_av1_obus(obus).empty()) return false;
  buffer = std::move(obus);
  return true;
}

bool compact_av1_obus(std::vector<std::uint8_t>& buffer) {
  const auto obus = parse_av1_obus(buffer);
  // Empty for a malformed unit and for one holding nothing but dropped types; both are left
  // untouched.
  if (obus.empty()) return false;
  std::uint64_t expected = 0;
  bool contiguous = true;
  for (const ObuInfo& obu : obus) {
    if (obu.offset != expected) contiguous = false;
    expected = obu.offset + obu.size;
  }
  // A leading temporal delimiter 12 00 puts the first kept OBU at offset 2 instead of 0, which
  // breaks contiguity. Dropped OBUs at the tail show up only in the comparison with the buffer
  // size.
  if (contiguous && expected == buffer.size()) return false;
  std::vector<std::uint8_t> kept;
  for (const ObuInfo& obu : obus) {
    kept.insert(kept.end(), buffer.begin() + obu.offset, buffer.begin() + obu.offset + obu.size);
  }
  buffer = std::move(kept);
  return true;
}

bool normalize_av1_access_unit(std::vector<std::uint8_t>& buffer) {
  if (buffer.size() >= kIvfFrameHeader) {
    const bool file_header = buffer.size() >= kIvfFileHeader && std::memcmp(buffer.data(), "DKIF", 4) == 0;
    if (!file_header) {
      strip_ivf_frame_header(buffer);
    } else if (buffer.size() == kIvfFileHeader) {
      buffer.clear();
    } else {
      buffer.erase(buffer.begin(), buffer.begin() + kIvfFileHeader);
      strip_ivf_frame_header(buffer);
    }
  }
  // Has to follow the IVF steps: the temporal unit's size must account for the whole buffer, so a
  // leading IVF header would make the check fail.
  convert_annex_b_temporal_unit(buffer);
  return compact_av1_obus(buffer);
}

bool extract_sequence_header(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (const ObuInfo& obu : parse_av1_obus(bytes)) {
    if (obu.type == kObuSequenceHeader) {
      out.assign(bytes.begin() + obu.offset, bytes.begin() + obu.offset + obu.size);
      return true;
    }
  }
  return false;
}

void prepend_sequence_header(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> header) {
  // An empty unit stays empty instead of becoming a lone sequence header.
  if (buffer.empty() || header.empty()) return;
  const auto obus = parse_av1_obus(buffer);
  if (std::any_of(obus.begin(), obus.end(), [](const ObuInfo& o) { return o.type == kObuSequenceHeader; })) return;
  buffer.insert(buffer.begin(), header.begin(), header.end());
}

}  // namespace kest::rtc::bridge
