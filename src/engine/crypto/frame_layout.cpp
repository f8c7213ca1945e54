/*
 * Builds encrypted frames and takes them apart again. clear_header decides from the codec and the
 * bytes how much stays readable; seal_frame and SealedFrame::read both call it, so the two sides
 * must arrive at the same size or the tag will not match. Frames without NAL units are sealed
 * straight into the output, while H.264 bodies are sealed apart and then escaped. On the receiving
 * side read checks the shape and finds the key index, and open decrypts with whatever key the
 * caller picked for it.
 */
#include "engine/crypto/frame_layout.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/crypto/nal_units.hpp"

namespace kest::engine::crypto {

namespace {

// Bytes left in clear by frame kind, as every LiveKit client leaves them.
constexpr std::size_t kClearAudio = 1;
constexpr std::size_t kClearKeyFrame = 10;
constexpr std::size_t kClearDeltaFrame = 3;

ClearHeader vp8_style(FrameKind kind) { return {kind.key_frame ? kClearKeyFrame : kClearDeltaFrame, false}; }

}  // namespace

FrameCodec frame_codec(std::string_view mime_type) {
  std::string lower(mime_type);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char could hold.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.starts_with("audio/")) return FrameCodec::Audio;
  if (lower == "video/vp8") return FrameCodec::Vp8;
  if (lower == "video/vp9") return FrameCodec::Vp9;
  if (lower == "video/h264") return FrameCodec::H264;
  if (lower == "video/av1") return FrameCodec::Av1;
  return FrameCodec::Other;
}

std::optional<ClearHeader> clear_header(std::span<const std::uint8_t> frame, FrameKind kind) {
  switch (kind.codec) {
    case FrameCodec::Audio:
      return ClearHeader{kClearAudio, false};
    case FrameCodec::Vp9:
      return ClearHeader{0, false};
    case FrameCodec::Av1:
      return std::nullopt;
    case FrameCodec::H264:
      // A stream the slice cannot be found in is treated like VP8, as the other clients do.
      if (auto end = h264_slice_header_end(frame)) return ClearHeader{*end, true};
      return vp8_style(kind);
    case FrameCodec::Vp8:
    case FrameCodec::Other:
      break;
  }
  return vp8_style(kind);
}

std::optional<std::vector<std::uint8_t>> seal_frame(AesGcm& key, std::span<const std::uint8_t> frame, FrameKind kind,
                                                    std::span<const std::uint8_t, kFrameIvLength> iv,
                                                    std::uint8_t key_index) {
  const auto header = clear_header(frame, kind);
  // A frame must at least fill its clear header: a VP8 delta frame of 2 bytes is refused, since 3
  // have to stay clear.
  if (!header || header->size > frame.size()) return std::nullopt;
  const auto plaintext = frame.subspan(header->size);
  const std::uint8_t trailer[kFrameTrailerSize] = {static_cast<std::uint8_t>(kFrameIvLength), key_index};
  // For a 100-byte VP8 key frame the header takes 10 bytes and the plaintext 90, so the body is 90
  // + 16 + 12 + 2 = 120 and the whole output 130.
  const std::size_t body_size = plaintext.size() + kGcmTagSize + kFrameIvLength + kFrameTrailerSize;

  if (!header->nal_units) {
    std::vector<std::uint8_t> out(header->size + body_size);
    const auto clear = frame.first(header->size);
    std::ranges::copy(clear, out.begin());
    std::uint8_t* sealed = out.data() + header->size;
    if (!key.seal(iv, clear, plaintext, sealed)) return std::nullopt;
    std::uint8_t* after = sealed + plaintext.size() + kGcmTagSize;
    std::ranges::copy(iv, after);
    std::ranges::copy(trailer, after + kFrameIvLength);
    return out;
  }

  // The header is authenticated as the receiver's depacketizer will rebuild it.
  std::vector<std::uint8_t> out = normalize_start_codes(frame.first(header->size));
  // The body gets its own buffer because escaping covers ciphertext, tag, IV and trailer together
  // and can make them longer.
  std::vector<std::uint8_t> body(body_size);
  if (!key.seal(iv, out, plaintext, body.data())) return std::nullopt;
  std::ranges::copy(iv, body.begin() + static_cast<std::ptrdiff_t>(plaintext.size() + kGcmTagSize));
  std::ranges::copy(trailer, body.end() - kFrameTrailerSize);
  // Leaves room for one added byte per 64 body bytes to save a reallocation. It is no limit, as
  // the vector can still grow.
  out.reserve(out.size() + body.size() + body.size() / 64);
  append_escaped(out, body);
  return out;
}

std::optional<SealedFrame> SealedFrame::read(std::span<const std::uint8_t> frame, FrameKind kind) {
  const auto header = clear_header(frame, kind);
  // The empty check matters for VP9, whose header size of 0 would otherwise let an empty frame
  // reach frame.back().
  if (!header || header->size > frame.size() || frame.empty()) return std::nullopt;
  SealedFrame sealed;
  // The key index is read before unescaping; the byte in front of it (the IV
  // length) is never zero, so escaping never changes it.
  sealed.key_index_ = frame.back();
  sealed.header_size_ = header->size;
  sealed.bytes_ = frame;
  if (header->nal_units && needs_unescaping(frame.subspan(header->size))) {
    sealed.unescaped_.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(header->size));
    const auto body = unescape(frame.subspan(header->size));
    sealed.unescaped_.insert(sealed.unescaped_.end(), body.begin(), body.end());
    // The view points into the object's own vector. Moving a vector keeps its heap buffer, so the
    // view survives the move into the returned optional; a copied object would still view the
    // original's buffer.
    sealed.bytes_ = sealed.unescaped_;
  }
  // What follows the header must hold at least 16 + 12 + 2 = 30 bytes. The subtractions in open
  // rely on this.
  const std::size_t body_size = sealed.bytes_.size() - header->size;
  if (body_size < kGcmTagSize + kFrameIvLength + kFrameTrailerSize) return std::nullopt;
  if (sealed.bytes_[sealed.bytes_.size() - kFrameTrailerSize] != kFrameIvLength) return std::nullopt;
  return sealed;
}

std::optional<std::vector<std::uint8_t>> SealedFrame::open(AesGcm& key) const {
  const auto header = bytes_.first(header_size_);
  // In the 130-byte VP8 key frame, the IV starts at 130 - 2 - 12 = 116, ciphertext and tag are the
  // 106 bytes from offset 10, and the plain frame is 10 + 106 - 16 = 100 bytes.
  const auto iv = bytes_.subspan(bytes_.size() - kFrameTrailerSize - kFrameIvLength).first<kFrameIvLength>();
  const auto sealed = bytes_.subspan(header_size_, bytes_.size() - header_size_ - kFrameTrailerSize - kFrameIvLength);
  std::vector<std::uint8_t> out(header_size_ + sealed.size() - kGcmTagSize);
  std::ranges::copy(header, out.begin());
  if (!key.open(iv, header, sealed, out.data() + header_size_)) return std::nullopt;
  return out;
}

}  // namespace kest::engine::crypto
