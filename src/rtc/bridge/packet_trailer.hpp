#pragma once
// The packet trailer: a small record (user timestamp, frame id, user data)
// carried at the end of an encoded video frame, or inside an AV1 metadata OBU.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kest::rtc::bridge {

// Engine-side record: 0 and empty mean "none".
struct FrameMetadata {
  std::uint64_t user_timestamp = 0;
  std::uint32_t frame_id = 0;
  std::vector<std::uint8_t> user_data;
  std::uint32_t ssrc = 0;

  bool operator==(const FrameMetadata&) const = default;
};

inline constexpr std::size_t kMaxTrailerSize = 255;
inline constexpr std::uint8_t kAv1TrailerMetadataType = 31;

// The trailer bytes for a record; empty when there is nothing to carry. User
// data over the budget left by the other fields is dropped with a warning.
std::vector<std::uint8_t> build_trailer_payload(std::uint64_t user_timestamp, std::uint32_t frame_id,
                                                std::span<const std::uint8_t> user_data);

// Reads bytes that should be exactly one trailer; none unless at least one
// known field is read.
std::optional<FrameMetadata> parse_trailer_payload(std::span<const std::uint8_t> bytes);

// Non-AV1 placement: the trailer at the very end of the payload. Finding one
// looks at no more than the last 255 bytes; the receiver cuts a found
// trailer off and passes every other payload on whole.
void append_trailer(std::vector<std::uint8_t>& payload, std::span<const std::uint8_t> trailer);
struct FoundTrailer {
  FrameMetadata record;
  std::size_t length;  // bytes of the trailer at the payload's end
};
std::optional<FoundTrailer> find_trailer(std::span<const std::uint8_t> payload);

// AV1 placement: the trailer inside one metadata OBU of type 31.
std::vector<std::uint8_t> build_av1_trailer_obu(std::span<const std::uint8_t> trailer);
std::vector<std::uint8_t> insert_av1_trailer_obu(std::span<const std::uint8_t> frame,
                                                 std::span<const std::uint8_t> trailer);
struct Av1Extracted {
  std::vector<std::uint8_t> frame;
  std::optional<FrameMetadata> metadata;
};
Av1Extracted extract_av1_trailer_obu(std::span<const std::uint8_t> frame);

// Whether a frame of this MIME type ("video/AV1") carries AV1.
bool is_av1_mime_type(std::string_view mime_type);

}  // namespace kest::rtc::bridge
