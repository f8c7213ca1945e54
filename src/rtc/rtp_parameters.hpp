#pragma once
// Typed copies of the engine's RTP records: what a sender sends and a
// receiver receives, the codecs and header extensions the engine can send,
// and the conversions to and from the bridge's records. Every read is a
// fresh copy; a write converts the whole record back, so what these records
// do not carry is reset on each write.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/bridge/records.hpp"

namespace kest::rtc {

enum class Priority : std::int32_t { VeryLow = 0, Low = 1, Medium = 2, High = 3 };
enum class RtpTransceiverDirection : std::int32_t {
  SendRecv = 0,
  SendOnly = 1,
  RecvOnly = 2,
  Inactive = 3,
  Stopped = 4,
};

// Stops the process with "unknown RtpTransceiverDirection" above 4.
RtpTransceiverDirection typed_direction(std::int32_t number);

struct RtcpFeedback {
  std::int32_t feedback_type = 0;
  std::optional<std::int32_t> message_type;
  bool operator==(const RtcpFeedback&) const = default;
};

struct RtpCodecParameters {
  std::uint8_t payload_type = 0;
  std::string mime_type;  // e.g. "video/VP8"
  std::string name;
  std::int32_t kind = 0;  // the engine's media kind number, unchecked
  std::optional<std::uint64_t> clock_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::int32_t> max_ptime;
  std::optional<std::int32_t> ptime;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<std::pair<std::string, std::string>> parameters;  // the engine's key order
  bool operator==(const RtpCodecParameters&) const = default;
};

struct RtpHeaderExtensionParameters {
  std::string uri;
  std::int32_t id = 0;
  bool encrypted = false;
  bool operator==(const RtpHeaderExtensionParameters&) const = default;
};

struct RtpEncodingParameters {
  bool active = true;
  std::optional<std::uint64_t> max_bitrate;  // bits per second
  std::optional<double> max_framerate;
  Priority priority = Priority::Low;
  std::string rid;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode;
  std::optional<std::uint32_t> ssrc;
  bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtcpParameters {
  std::string cname;
  std::optional<std::uint32_t> ssrc;
  bool reduced_size = false;
  bool mux = true;
  bool operator==(const RtcpParameters&) const = default;
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpHeaderExtensionParameters> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  std::optional<std::int32_t> degradation_preference;  // the engine's number, unchecked
  bool operator==(const RtpParameters&) const = default;
};

struct RtpCodecCapability {
  std::string mime_type;  // "audio/…" or "video/…"
  std::optional<std::uint64_t> clock_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::string> sdp_fmtp_line;  // e.g. "level-asymmetry-allowed=1;packetization-mode=1"
  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  bool operator==(const RtpHeaderExtensionCapability&) const = default;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  bool operator==(const RtpCapabilities&) const = default;
};

// From the engine: a network priority above 3 stops the process with
// "unknown Priority"; the bitrate priority, minimum bitrate, temporal layer
// count and adaptive packet time are not carried.
RtpParameters typed_rtp_parameters(const bridge::RtpParameters& parameters);
RtpEncodingParameters typed_rtp_encoding(const bridge::RtpEncodingParameters& encoding);
// The format parameters become one fmtp line ("k=v" or "v" for an empty
// key, joined by ";"), absent when there are none.
RtpCapabilities typed_rtp_capabilities(const bridge::RtpCapabilities& capabilities);

// Toward the engine: bitrate priority 1.0, no minimum bitrate, no temporal
// layer count, adaptive packet time off.
bridge::RtpParameters bridge_rtp_parameters(const RtpParameters& parameters);
bridge::RtpEncodingParameters bridge_rtp_encoding(const RtpEncodingParameters& encoding);
// The mime type's kind must be "audio" or "video" ("invalid media type"
// stops the process otherwise); the fmtp line is split at ";" and "=".
bridge::RtpCodecCapability bridge_rtp_codec_capability(const RtpCodecCapability& capability);

}  // namespace kest::rtc
