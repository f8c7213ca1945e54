#pragma once
// The layout of an encrypted media frame, the one every LiveKit client reads:
//
//   clear header | AES-GCM ciphertext and tag | IV (12) | IV length (12) | key index
//
// The clear header is the part of the frame that packetizers and the media
// server must still read (the Opus TOC byte, VP8's payload header, H.264 NAL
// units up to the first slice's header); it is authenticated, not encrypted.
// For H.264 everything after the header is escaped so that it holds no start
// code. These functions are pure and read only inside the bytes they get.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/crypto/aes_gcm.hpp"

namespace kest::engine::crypto {

// What decides a frame's clear header.
enum class FrameCodec { Audio, Vp8, Vp9, H264, Av1, Other };

// "audio/…" is Audio; video codecs by name, any case.
FrameCodec frame_codec(std::string_view mime_type);

struct FrameKind {
  FrameCodec codec = FrameCodec::Other;
  bool key_frame = false;
};

inline constexpr std::size_t kFrameIvLength = kGcmIvSize;
// IV length and key index.
inline constexpr std::size_t kFrameTrailerSize = 2;

struct ClearHeader {
  std::size_t size = 0;
  bool nal_units = false;  // H.264: start codes normalised, the rest escaped
};

// The clear header of a plain frame (sender) or an encrypted one (receiver:
// the header is found in the same bytes); none for AV1, which cannot be
// encrypted in this layout.
std::optional<ClearHeader> clear_header(std::span<const std::uint8_t> frame, FrameKind kind);

// The encrypted frame; none when the frame is shorter than its clear header,
// is AV1, or OpenSSL fails.
std::optional<std::vector<std::uint8_t>> seal_frame(AesGcm& key, std::span<const std::uint8_t> frame, FrameKind kind,
                                                    std::span<const std::uint8_t, kFrameIvLength> iv,
                                                    std::uint8_t key_index);

// An encrypted frame taken apart. Holds views into the received bytes (or
// into its own unescaped copy), so the received bytes must outlive it.
class SealedFrame {
 public:
  // None when the bytes cannot be an encrypted frame of this kind: shorter
  // than clear header, tag, IV and trailer, or an IV length other than 12.
  static std::optional<SealedFrame> read(std::span<const std::uint8_t> frame, FrameKind kind);

  SealedFrame(SealedFrame&&) = default;
  SealedFrame(const SealedFrame&) = delete;

  std::uint8_t key_index() const { return key_index_; }
  // The plain frame (clear header and plaintext); none when the tag does not
  // match under `key`.
  std::optional<std::vector<std::uint8_t>> open(AesGcm& key) const;

 private:
  SealedFrame() = default;

  std::vector<std::uint8_t> unescaped_;  // only for H.264 frames that held escapes
  std::span<const std::uint8_t> bytes_;
  std::size_t header_size_ = 0;
  std::uint8_t key_index_ = 0;
};

}  // namespace kest::engine::crypto
