#include "engine/video/rtp_video_packets.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace kest::engine::rtp_video {

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// A frame larger than this is not a video frame we could decode.
constexpr std::size_t kMaxFrameBytes = 16 << 20;
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

// H.264 NAL unit types.
constexpr std::uint8_t kIdr = 5;
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

// Splits `size` bytes into the fewest pieces of at most `limit`, as equal as
// can be, so that no packet is left with a sliver.
std::vector<std::size_t> piece_sizes(std::size_t size, std::size_t limit) {
  const std::size_t count = std::max<std::size_t>(1, (size + limit - 1) / limit);
  std::vector<std::size_t> sizes(count, size / count);
  for (std::size_t i = 0; i < size % count; ++i) ++sizes[i];
  return sizes;
}

// Payload descriptor, then the frame split evenly. VP8: X set, S on the first
// packet, partition 0, a 15-bit picture id. VP9 in flexible mode: picture id,
// P for inter pictures with the previous picture as reference, B and E.
std::vector<Bytes> packetize_vpx(Codec codec, View frame, bool key_frame, std::uint16_t picture_id,
                                 std::size_t max_payload) {
  const std::uint8_t id_high = 0x80 | ((picture_id >> 8) & 0x7f);
  const std::uint8_t id_low = picture_id & 0xff;
  const bool vp9_inter = codec == Codec::Vp9 && !key_frame;
  const std::size_t descriptor = codec == Codec::Vp8 ? 4 : (vp9_inter ? 4 : 3);
  std::vector<Bytes> packets;
  std::size_t offset = 0;
  const auto sizes = piece_sizes(frame.size(), max_payload - descriptor);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const bool first = i == 0, last = i + 1 == sizes.size();
    Bytes packet;
    packet.reserve(descriptor + sizes[i]);
    if (codec == Codec::Vp8) {
      packet = {static_cast<std::uint8_t>(0x80 | (first ? 0x10 : 0)), 0x80, id_high, id_low};
    } else {
      packet = {
          static_cast<std::uint8_t>(0x80 | (vp9_inter ? 0x40 : 0) | 0x10 | (first ? 0x08 : 0) | (last ? 0x04 : 0)),
          id_high, id_low};
      if (vp9_inter) packet.push_back(1 << 1);  // P_DIFF 1, no further reference
    }
    packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset),
                  frame.begin() + static_cast<std::ptrdiff_t>(offset + sizes[i]));
    offset += sizes[i];
    packets.push_back(std::move(packet));
  }
  return packets;
}

// The NAL units of an Annex B byte stream. As libwebrtc reads it: a zero in
// front of 00 00 01 belongs to the start code, other zeros stay with the unit
// before, and the last unit runs to the end of the frame (an encrypted frame
// may end in a zero key index).
std::vector<View> nal_units(View frame) {
  std::vector<View> units;
  std::optional<std::size_t> begin;
  std::size_t i = 0;
  while (i + 3 <= frame.size()) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
      const std::size_t code_start = i > 0 && frame[i - 1] == 0 ? i - 1 : i;
      if (begin && code_start > *begin) units.push_back(frame.subspan(*begin, code_start - *begin));
      begin = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (begin && *begin < frame.size()) units.push_back(frame.subspan(*begin));
  return units;
}

// Packetization mode 1: small units aggregated into STAP-A packets, a unit
// too large for one packet fragmented into FU-A packets.
std::vector<Bytes> packetize_h264(View frame, std::size_t max_payload) {
  std::vector<Bytes> packets;
  const auto units = nal_units(frame);
  std::size_t i = 0;
  while (i < units.size()) {
    const View unit = units[i];
    if (unit.size() > max_payload) {
      const std::uint8_t indicator = (unit[0] & 0xe0) | kFuA;
      const View body = unit.subspan(1);
      std::size_t offset = 0;
      const auto sizes = piece_sizes(body.size(), max_payload - 2);
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::uint8_t header =
            static_cast<std::uint8_t>((k == 0 ? 0x80 : 0) | (k + 1 == sizes.size() ? 0x40 : 0) | (unit[0] & 0x1f));
        Bytes packet{indicator, header};
        packet.insert(packet.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                      body.begin() + static_cast<std::ptrdiff_t>(offset + sizes[k]));
        offset += sizes[k];
        packets.push_back(std::move(packet));
      }
      ++i;
      continue;
    }
    // As many following units as fit behind one STAP-A header.
    std::size_t end = i + 1, size = 1 + 2 + unit.size();
    while (end < units.size() && size + 2 + units[end].size() <= max_payload) size += 2 + units[end++].size();
    if (end == i + 1) {
      packets.emplace_back(unit.begin(), unit.end());
      ++i;
      continue;
    }
    Bytes packet{0};
    packet.reserve(size);
    std::uint8_t nri = 0, forbidden = 0;
    for (std::size_t k = i; k < end; ++k) {
      nri = std::max<std::uint8_t>(nri, units[k][0] & 0x60);
      forbidden |= units[k][0] & 0x80;
      packet.push_back(static_cast<std::uint8_t>(units[k].size() >> 8));
      packet.push_back(static_cast<std::uint8_t>(units[k].size() & 0xff));
      packet.insert(packet.end(), units[k].begin(), units[k].end());
    }
    packet[0] = forbidden | nri | kStapA;
    packets.push_back(std::move(packet));
    i = end;
  }
  return packets;
}

// The size of a VP8 payload descriptor; none when malformed.
std::optional<std::size_t> vp8_descriptor_size(View p) {
  if (p.empty()) return std::nullopt;
  std::size_t size = 1;
  if (p[0] & 0x80) {
    if (p.size() < 2) return std::nullopt;
    const std::uint8_t x = p[1];
    size = 2;
    if (x & 0x80) {
      if (p.size() <= size) return std::nullopt;
      size += (p[size] & 0x80) ? 2 : 1;
    }
    if (x & 0x40) ++size;  // TL0PICIDX
    if (x & 0x30) ++size;  // TID, Y, KEYIDX
  }
  if (size > p.size()) return std::nullopt;
  return size;
}

// The size of a VP9 payload descriptor, any mode, with its scalability
// structure; none when malformed.
std::optional<std::size_t> vp9_descriptor_size(View p) {
  if (p.empty()) return std::nullopt;
  const std::uint8_t b = p[0];
  std::size_t i = 1;
  auto have = [&](std::size_t n) { return i + n <= p.size(); };
  if (b & 0x80) {  // picture id
    if (!have(1)) return std::nullopt;
    i += (p[i] & 0x80) ? 2 : 1;
  }
  if (b & 0x20) i += (b & 0x10) ? 1 : 2;  // layer indices, TL0PICIDX when not flexible
  if ((b & 0x10) && (b & 0x40)) {         // reference differences
    for (int k = 0; k < 3; ++k) {
      if (!have(1)) return std::nullopt;
      if (!(p[i++] & 0x01)) break;
    }
  }
  if (b & 0x02) {  // scalability structure
    if (!have(1)) return std::nullopt;
    const std::uint8_t ss = p[i++];
    if (ss & 0x10) i += 4 * static_cast<std::size_t>((ss >> 5) + 1);
    if (ss & 0x08) {
      if (!have(1)) return std::nullopt;
      const std::size_t groups = p[i++];
      for (std::size_t g = 0; g < groups; ++g) {
        if (!have(1)) return std::nullopt;
        i += 1 + ((p[i] >> 2) & 0x03);
      }
    }
  }
  if (i > p.size()) return std::nullopt;
  return i;
}

}  // namespace

std::optional<Codec> codec_of(std::string_view encoding_name) {
  std::string name(encoding_name);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::toupper(c); });
  if (name == "VP8") return Codec::Vp8;
  if (name == "VP9") return Codec::Vp9;
  if (name == "H264") return Codec::H264;
  return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> packetize(Codec codec, std::span<const std::uint8_t> frame, bool key_frame,
                                                 std::uint16_t picture_id, std::size_t max_payload) {
  max_payload = std::max<std::size_t>(max_payload, 64);
  if (frame.empty()) return {};
  if (codec == Codec::H264) return packetize_h264(frame, max_payload);
  return packetize_vpx(codec, frame, key_frame, picture_id, max_payload);
}

bool Reassembler::starts_frame(std::span<const std::uint8_t> p) const {
  if (p.empty()) return false;
  switch (codec_) {
    case Codec::Vp8:
      return (p[0] & 0x10) && (p[0] & 0x07) == 0;
    case Codec::Vp9:
      return p[0] & 0x08;
    case Codec::H264: {
      const std::uint8_t type = p[0] & 0x1f;
      if (type >= 1 && type <= kStapA) return true;
      return type == kFuA && p.size() >= 2 && (p[1] & 0x80);
    }
  }
  return false;
}

bool Reassembler::append(std::span<const std::uint8_t> p) {
  auto add = [&](View bytes) {
    if (frame_.size() + bytes.size() > kMaxFrameBytes) return false;
    frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    return true;
  };
  auto add_unit = [&](View unit) {
    if (unit.empty()) return false;
    if ((unit[0] & 0x1f) == kIdr) key_ = true;
    return add(kStartCode) && add(unit);
  };
  switch (codec_) {
    case Codec::Vp8: {
      const auto size = vp8_descriptor_size(p);
      return size && add(p.subspan(*size));
    }
    case Codec::Vp9: {
      const auto size = vp9_descriptor_size(p);
      return size && add(p.subspan(*size));
    }
    case Codec::H264:
      break;
  }
  if (p.empty()) return false;
  const std::uint8_t type = p[0] & 0x1f;
  if (type >= 1 && type < kStapA) return !in_fragment_ && add_unit(p);
  if (type == kStapA) {
    if (in_fragment_) return false;
    std::size_t i = 1;
    while (i < p.size()) {
      if (i + 2 > p.size()) return false;
      const std::size_t size = (static_cast<std::size_t>(p[i]) << 8) | p[i + 1];
      i += 2;
      if (size == 0 || i + size > p.size() || !add_unit(p.subspan(i, size))) return false;
      i += size;
    }
    return true;
  }
  if (type == kFuA && p.size() >= 2) {
    const bool start = p[1] & 0x80, end = p[1] & 0x40;
    if (start == in_fragment_) return false;  // a start inside a unit, or a middle without one
    if (start) {
      const std::uint8_t header = (p[0] & 0xe0) | (p[1] & 0x1f);
      if (!add_unit(View(&header, 1))) return false;
    }
    in_fragment_ = !end;
    return add(p.subspan(2));
  }
  return false;  // STAP-B, MTAP and FU-B belong to the interleaved mode, never negotiated
}

void Reassembler::drop() {
  if (active_) loss_ = true;
  active_ = false;
  frame_.clear();
}

void Reassembler::lose() {
  drop();
  loss_ = true;
}

std::optional<Frame> Reassembler::push(const Packet& packet) {
  const bool gap = last_sequence_ && static_cast<std::uint16_t>(*last_sequence_ + 1) != packet.sequence_number;
  last_sequence_ = packet.sequence_number;
  if (gap) lose();
  if (active_ && packet.timestamp != timestamp_) drop();
  if (!active_) {
    if (!starts_frame(packet.payload)) {
      loss_ = true;
      return std::nullopt;
    }
    active_ = true;
    broken_ = false;
    in_fragment_ = false;
    timestamp_ = packet.timestamp;
    frame_.clear();
    // VP9: the first layer of a picture says whether it is predicted.
    key_ = codec_ == Codec::Vp9 && !(packet.payload[0] & 0x40);
  }
  if (!broken_ && !append(packet.payload)) broken_ = true;
  if (!packet.marker) return std::nullopt;
  active_ = false;
  if (broken_ || frame_.empty() || in_fragment_) {
    loss_ = true;
    return std::nullopt;
  }
  Frame frame{std::move(frame_), key_, timestamp_};
  frame_ = {};
  if (codec_ == Codec::Vp8) frame.key_frame = !(frame.bytes[0] & 0x01);
  return frame;
}

}  // namespace kest::engine::rtp_video
