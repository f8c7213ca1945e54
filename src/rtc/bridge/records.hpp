#pragma once
// Plain records of RTP parameters and capabilities that cross between the
// engine side and the typed side. Enumerations are the engine's numbers,
// unchecked; an absent optional travels toward the typed side as no value.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/rtp_parameters.hpp"
#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc::bridge {

struct CodecParameter {
  std::string key;
  std::string value;
  bool operator==(const CodecParameter&) const = default;
};

struct RtcpFeedback {
  std::int32_t type = 0;
  std::optional<std::int32_t> message_type;
  bool operator==(const RtcpFeedback&) const = default;
};

struct RtpCodecCapability {
  std::string mime_type;  // filled toward the typed side, ignored toward the engine
  std::string name;
  std::int32_t kind = 0;  // 0 audio, 1 video, 2 data
  std::optional<std::int32_t> clock_rate;
  std::optional<std::int32_t> preferred_payload_type;
  std::optional<std::int32_t> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<CodecParameter> parameters;
  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpCodecParameters {
  std::string mime_type;
  std::string name;
  std::int32_t kind = 0;
  std::int32_t payload_type = 0;
  std::optional<std::int32_t> clock_rate;
  std::optional<std::int32_t> num_channels;
  std::optional<std::int32_t> max_ptime;  // never filled, ignored toward the engine
  std::optional<std::int32_t> ptime;      // never filled, ignored toward the engine
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<CodecParameter> parameters;
  bool operator==(const RtpCodecParameters&) const = default;
};

struct RtpHeaderExtensionParameters {
  std::string uri;
  std::int32_t id = 0;
  bool encrypt = false;
  bool operator==(const RtpHeaderExtensionParameters&) const = default;
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  std::optional<std::int32_t> preferred_id;
  bool preferred_encrypt = false;
  std::int32_t direction = 0;
  bool operator==(const RtpHeaderExtensionCapability&) const = default;
};

struct RtpEncodingParameters {
  std::optional<std::uint32_t> ssrc;
  double bitrate_priority = 1.0;
  std::int32_t network_priority = 0;
  std::optional<std::int32_t> max_bitrate_bps;
  std::optional<std::int32_t> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<std::int32_t> num_temporal_layers;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode;
  bool active = true;
  std::string rid;
  bool adaptive_ptime = false;
  bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtcpParameters {
  std::optional<std::uint32_t> ssrc;
  std::string cname;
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
  std::optional<std::int32_t> degradation_preference;
  bool operator==(const RtpParameters&) const = default;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<std::int32_t> fec;
  bool operator==(const RtpCapabilities&) const = default;
};

struct RtpTransceiverInit {
  std::int32_t direction = 0;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings;
  bool operator==(const RtpTransceiverInit&) const = default;
};

RtcError to_rtc_error(const engine::RtcError& error);
// An engine answer as the result of a synchronous operation: nothing, or the error.
std::expected<void, RtcError> to_result(const engine::RtcErrorOr<void>& result);
// An engine answer as a completion hands it on: type NONE for success.
RtcError to_completion_error(const engine::RtcErrorOr<void>& result);

// Toward the engine: every field of the record, optional ones only when
// present; a repeated parameter key keeps its first value; mime types are
// ignored.
engine::RtpCodecCapability to_native_rtp_codec_capability(const RtpCodecCapability& capability);
engine::RtpCodecParameters to_native_rtp_codec_parameters(const RtpCodecParameters& codec);
engine::RtpEncodingParameters to_native_rtp_encoding_parameters(const RtpEncodingParameters& encoding);
engine::RtpParameters to_native_rtp_parameters(const RtpParameters& parameters);
engine::RtpTransceiverInit to_native_rtp_transceiver_init(const RtpTransceiverInit& init);

// Toward the typed side: lists in the engine's order, parameters in key order,
// mime types "<kind word>/<name>".
RtcpFeedback to_bridge_rtcp_feedback(const engine::RtcpFeedback& feedback);
RtpCodecCapability to_bridge_rtp_codec_capability(const engine::RtpCodecCapability& capability);
RtpCodecParameters to_bridge_rtp_codec_parameters(const engine::RtpCodecParameters& codec);
RtpEncodingParameters to_bridge_rtp_encoding_parameters(const engine::RtpEncodingParameters& encoding);
RtpParameters to_bridge_rtp_parameters(const engine::RtpParameters& parameters);
RtpCapabilities to_bridge_rtp_capabilities(const engine::RtpCapabilities& capabilities);

}  // namespace kest::rtc::bridge
