// Received video packets: whatever the network hands the depayloader. The
// first byte picks the codec; then each packet is a length byte, a flags byte
// (bit 0: marker, bit 1: a packet lost before it) and the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/video/rtp_video_packets.hpp"

using namespace kest::engine::rtp_video;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Codec codec = data[0] % 3 == 0 ? Codec::Vp8 : data[0] % 3 == 1 ? Codec::Vp9 : Codec::H264;
  Reassembler reassembler(codec);
  std::uint16_t sequence = 0;
  std::size_t i = 1;
  while (i + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[i], size - i - 2);
    const std::uint8_t flags = data[i + 1];
    if (flags & 2) ++sequence;
    const std::span<const std::uint8_t> payload(data + i + 2, length);
    auto frame = reassembler.push({sequence++, 90, static_cast<bool>(flags & 1), payload});
    // A frame holds received bytes and, for H.264, a start code for each unit
    // of at least one byte that took at least two bytes to carry.
    if (frame && (frame->bytes.empty() || frame->bytes.size() > 3 * size)) std::abort();
    i += 2 + length;
  }

  // Whatever the bytes, VP8 and VP9 frames come back as they were sent.
  if (codec != Codec::H264) {
    const std::span<const std::uint8_t> sent(data + 1, size - 1);
    const auto payloads = packetize(codec, sent, data[0] & 0x80, 77, 64 + data[0] % 64);
    Reassembler receiver(codec);
    std::optional<Frame> got;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
      if (got) std::abort();
      got = receiver.push({static_cast<std::uint16_t>(k), 5, k + 1 == payloads.size(), payloads[k]});
    }
    if (!sent.empty() && (!got || !std::equal(got->bytes.begin(), got->bytes.end(), sent.begin(), sent.end())))
      std::abort();
  }
  return 0;
}
