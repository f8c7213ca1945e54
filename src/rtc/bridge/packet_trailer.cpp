/*
 * Packs a small metadata record into trailer bytes and finds it again in a received frame. A
 * trailer is a run of tag, size and value fields, then one byte with the total length, then the
 * plain magic; all but the magic is XORed with 0xFF. Since length and magic come last, a reader
 * starts from the end of the payload. For AV1 the same bytes travel in a metadata OBU, which is
 * placed and found by walking the frame's OBUs.
 */
#include "rtc/bridge/packet_trailer.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "rtc/bridge/engine_log.hpp"
#include "rtc/bridge/leb128.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr std::uint8_t kMagic[4] = {'L', 'K', 'T', 'S'};
constexpr std::size_t kFixedSize = 5;  // length byte and magic
constexpr std::uint8_t kTagUserTimestamp = 1;
constexpr std::uint8_t kTagFrameId = 2;
constexpr std::uint8_t kTagUserData = 3;
constexpr std::uint8_t kObuSequenceHeader = 1;
constexpr std::uint8_t kObuTemporalDelimiter = 2;
constexpr std::uint8_t kObuMetadata = 5;
// Eight bytes of seven bits give at most 56 bits, so no shift in read_leb128 reaches 64.
constexpr std::size_t kTrailerObuLebLimit = 8;

bool ends_with_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::equal(bytes.end() - 4, bytes.end(), kMagic);
}

void put_inverted(std::vector<std::uint8_t>& out, std::uint8_t byte) { out.push_back(byte ^ 0xFF); }

// Most significant byte first: 0x0102 in two bytes goes out as 0xFE, 0xFD.
void put_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) put_inverted(out, static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t read_big_endian_inverted(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte ^ 0xFF);
  return value;
}

// One OBU as the trailer's walk sees it.
struct ObuSpan {
  // Offsets into the frame: the header starts at begin, and the content runs from payload up to
  // end, exclusive.
  std::size_t begin;
  std::size_t payload;
  std::size_t end;
  std::uint8_t type;
  bool has_size;
};

// The OBU at `pos`, or none when its header or size is malformed (forbidden
// bit, missing extension byte, size field too long or past the end).
std::optional<ObuSpan> obu_at(std::span<const std::uint8_t> frame, std::size_t pos) {
  // pos must lie inside the frame; both walks check that before the call.
  const std::uint8_t header = frame[pos];
  if (header & 0x80) return std::nullopt;
  std::size_t body = pos + 1;
  if (header & 0x04) {
    if (body >= frame.size()) return std::nullopt;
    ++body;
  }
  // Bits 3 to 6 hold the type: header 0x0A gives 1, a sequence header.
  const std::uint8_t type = (header >> 3) & 0x0F;
  if ((header & 0x02) == 0) return ObuSpan{pos, body, frame.size(), type, false};
  const auto size = read_leb128(frame, body, kTrailerObuLebLimit);
  if (!size) return std::nullopt;
  const std::size_t payload = body + size->length;
  // Compared with the bytes left, not added to payload first, so a huge size cannot wrap around.
  if (size->value > frame.size() - payload) return std::nullopt;
  return ObuSpan{pos, payload, payload + static_cast<std::size_t>(size->value), type, true};
}

}  // namespace

std::vector<std::uint8_t> build_trailer_payload(std::uint64_t user_timestamp, std::uint32_t frame_id,
                                                std::span<const std::uint8_t> user_data) {
  std::size_t fixed = kFixedSize;
  // Tag and size bytes plus an 8-byte value; the frame id below takes 2 + 4.
  if (user_timestamp != 0) fixed += 10;
  if (frame_id != 0) fixed += 6;
  // The 2 is for user data's own tag and size. With both other fields the budget is 255 - 2 - 21 =
  // 232, without them 248.
  const std::size_t budget = kMaxTrailerSize - 2 - fixed;
  bool with_data = !user_data.empty();
  if (with_data && user_data.size() > budget) {
    engine_log(
        engine::LoggingSeverity::Warning,
        fmt::format("BuildTrailerPayload dropping user_data: {} bytes exceeds remaining trailer budget ({} bytes)",
                    user_data.size(), budget));
    with_data = false;
  }
  if (user_timestamp == 0 && frame_id == 0 && !with_data) return {};

  std::vector<std::uint8_t> out;
  out.reserve(fixed + (with_data ? 2 + user_data.size() : 0));
  if (user_timestamp != 0) {
    put_inverted(out, kTagUserTimestamp);
    put_inverted(out, 8);
    put_big_endian(out, user_timestamp, 8);
  }
  if (frame_id != 0) {
    put_inverted(out, kTagFrameId);
    put_inverted(out, 4);
    put_big_endian(out, frame_id, 4);
  }
  if (with_data) {
    put_inverted(out, kTagUserData);
    put_inverted(out, static_cast<std::uint8_t>(user_data.size()));
    for (std::uint8_t byte : user_data) put_inverted(out, byte);
  }
  // out.size() does not yet count this byte and the magic, hence the 5: a frame id alone gives 6 +
  // 5 = 11, stored as 0xF4. The budget above keeps the total within 255, so the cast loses
  // nothing.
  put_inverted(out, static_cast<std::uint8_t>(out.size() + kFixedSize));
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

std::optional<FrameMetadata> parse_trailer_payload(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedSize || !ends_with_magic(bytes)) return std::nullopt;
  const std::size_t length = bytes[bytes.size() - 5] ^ 0xFF;
  if (length != bytes.size()) return std::nullopt;
  const auto fields = bytes.first(length - kFixedSize);

  FrameMetadata record;
  bool found = false;
  std::size_t pos = 0;
  while (fields.size() - pos >= 2) {
    const std::uint8_t tag = fields[pos] ^ 0xFF;
    const std::size_t size = fields[pos + 1] ^ 0xFF;
    const std::size_t value = pos + 2;
    // A field cut short ends the loop, but the fields read before it still count.
    if (size > fields.size() - value) break;
    const auto content = fields.subspan(value, size);
    // A field with an unknown tag or an unexpected size is stepped over; a repeated field
    // overwrites the earlier one.
    if (tag == kTagUserTimestamp && size == 8) {
      record.user_timestamp = read_big_endian_inverted(content);
      found = true;
    } else if (tag == kTagFrameId && size == 4) {
      record.frame_id = static_cast<std::uint32_t>(read_big_endian_inverted(content));
      found = true;
    } else if (tag == kTagUserData) {
      record.user_data.resize(size);
      std::transform(content.begin(), content.end(), record.user_data.begin(),
                     [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0xFF); });
      found = true;
    }
    pos = value + size;
  }
  if (!found) return std::nullopt;
  return record;
}

void append_trailer(std::vector<std::uint8_t>& payload, std::span<const std::uint8_t> trailer) {
  payload.insert(payload.end(), trailer.begin(), trailer.end());
}

std::optional<FoundTrailer> find_trailer(std::span<const std::uint8_t> payload) {
  if (payload.size() < kFixedSize || !ends_with_magic(payload)) return std::nullopt;
  const std::size_t length = payload[payload.size() - 5] ^ 0xFF;
  // last() needs a length within the payload, so the byte is checked before use.
  if (length < kFixedSize || length > payload.size()) return std::nullopt;
  auto record = parse_trailer_payload(payload.last(length));
  // A payload that only happens to end in the magic counts as having no trailer unless a field can
  // be read.
  if (!record) return std::nullopt;
  return FoundTrailer{std::move(*record), length};
}

std::vector<std::uint8_t> build_av1_trailer_obu(std::span<const std::uint8_t> trailer) {
  std::vector<std::uint8_t> obu;
  obu.reserve(trailer.size() + 4);
  obu.push_back(0x2A);  // type 5 (metadata), no extension, with size field
  // The size covers the metadata type byte as well as the trailer.
  append_leb128(obu, trailer.size() + 1);
  obu.push_back(kAv1TrailerMetadataType);
  obu.insert(obu.end(), trailer.begin(), trailer.end());
  return obu;
}

std::vector<std::uint8_t> insert_av1_trailer_obu(std::span<const std::uint8_t> frame,
                                                 std::span<const std::uint8_t> trailer) {
  const auto obu = build_av1_trailer_obu(trailer);
  // The OBU goes after the last sequence header of the leading run of
  // temporal delimiters and sequence headers; at the start otherwise, and at
  // the start of a frame that does not parse.
  std::size_t insert_at = 0;
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const auto span = obu_at(frame, pos);
    if (!span) {
      insert_at = 0;
      break;
    }
    // A delimiter is stepped over without moving insert_at; only a sequence header moves it
    // forward.
    if (span->type == kObuTemporalDelimiter) {
      pos = span->end;
      continue;
    }
    if (span->type != kObuSequenceHeader) break;
    insert_at = span->end;
    if (!span->has_size) break;
    pos = span->end;
  }
  std::vector<std::uint8_t> out;
  out.reserve(frame.size() + obu.size());
  out.insert(out.end(), frame.begin(), frame.begin() + insert_at);
  out.insert(out.end(), obu.begin(), obu.end());
  out.insert(out.end(), frame.begin() + insert_at, frame.end());
  return out;
}

Av1Extracted extract_av1_trailer_obu(std::span<const std::uint8_t> frame) {
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const auto span = obu_at(frame, pos);
    // A malformed OBU ends the search and the frame is returned unchanged.
    if (!span) break;
    if (span->type == kObuMetadata) {
      const auto payload = frame.subspan(span->payload, span->end - span->payload);
      const auto type = read_leb128(payload, 0, kTrailerObuLebLimit);
      if (type && type->value == kAv1TrailerMetadataType) {
        // Other metadata, and type 31 content that is not exactly one trailer, stays in the frame
        // and the walk goes on.
        if (auto record = parse_trailer_payload(payload.subspan(type->length))) {
          std::vector<std::uint8_t> rest(frame.begin(), frame.begin() + span->begin);
          rest.insert(rest.end(), frame.begin() + span->end, frame.end());
          return {std::move(rest), std::move(record)};
        }
      }
    }
    // end lies past the header byte, so each round moves forward.
    pos = span->end;
  }
  return {std::vector<std::uint8_t>(frame.begin(), frame.end()), std::nullopt};
}

bool is_av1_mime_type(std::string_view mime_type) {
  std::string lower(mime_type);
  // tolower needs a value that fits unsigned char; passing a negative char would be undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("av1") != std::string::npos;
}

}  // namespace kest::rtc::bridge
