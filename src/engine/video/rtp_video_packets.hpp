#pragma once
// Video frames to RTP payloads and back, for VP8, VP9 and H.264, without
// reading the coded picture: the payload descriptors come from the frame's
// key flag and a picture counter, and H.264 is split at its start codes only.
// So a frame whose body is ciphertext (the encrypted layout leaves the bytes a
// packetizer reads in clear) goes through byte for byte, as does a plain one.
// Pure functions and a reassembler that lives on one streaming thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kest::engine::rtp_video {

enum class Codec { Vp8, Vp9, H264 };

// "VP8", "VP9", "H264" (any case); none for other names.
std::optional<Codec> codec_of(std::string_view encoding_name);

// The payloads of the packets that carry `frame`, in order; the last one
// takes the marker bit. Each is at most `max_payload` bytes (at least 64).
// `picture_id` is the 15-bit picture number VP8 and VP9 carry.
std::vector<std::vector<std::uint8_t>> packetize(Codec codec, std::span<const std::uint8_t> frame, bool key_frame,
                                                 std::uint16_t picture_id, std::size_t max_payload);

struct Packet {
  std::uint16_t sequence_number = 0;
  std::uint32_t timestamp = 0;
  bool marker = false;
  std::span<const std::uint8_t> payload;
};

struct Frame {
  std::vector<std::uint8_t> bytes;  // H.264: every NAL unit behind a four-byte start code
  bool key_frame = false;
  std::uint32_t timestamp = 0;
};

// Puts frames back together from packets in sequence order (as a jitter
// buffer gives them). A frame with a missing or malformed packet is dropped,
// never handed on in part.
class Reassembler {
 public:
  explicit Reassembler(Codec codec) : codec_(codec) {}

  // The frame that `packet` completes, if any.
  std::optional<Frame> push(const Packet& packet);
  // A packet known lost: the frame it belonged to is dropped.
  void lose();
  // Whether a frame was dropped (or its start never seen) since the last call:
  // the decoder needs a key frame.
  bool take_loss() { return std::exchange(loss_, false); }

 private:
  bool starts_frame(std::span<const std::uint8_t> payload) const;
  // False when the payload is malformed.
  bool append(std::span<const std::uint8_t> payload);
  void drop();

  Codec codec_;
  std::vector<std::uint8_t> frame_;
  bool active_ = false;  // collecting a frame
  bool broken_ = false;
  bool key_ = false;
  bool in_fragment_ = false;  // H.264: inside a fragmented NAL unit
  std::uint32_t timestamp_ = 0;
  std::optional<std::uint16_t> last_sequence_;
  bool loss_ = false;
};

}  // namespace kest::engine::rtp_video
