#include "rtc/bridge/records.hpp"

namespace kest::rtc::bridge {

namespace {

template <typename To, typename From>
std::vector<To> convert_all(const std::vector<From>& from, To (*convert)(const From&)) {
  std::vector<To> to;
  to.reserve(from.size());
  for (const From& item : from) to.push_back(convert(item));
  return to;
}

template <typename Enum>
Enum as_enum(std::int32_t value) {
  return static_cast<Enum>(value);
}

template <typename Enum>
std::int32_t as_number(Enum value) {
  return static_cast<std::int32_t>(value);
}

std::string mime_type(engine::MediaType kind, const std::string& name) {
  return engine::media_type_name(kind) + "/" + name;
}

engine::CodecParameterMap to_parameter_map(const std::vector<CodecParameter>& parameters) {
  engine::CodecParameterMap map;
  for (const CodecParameter& parameter : parameters) map.emplace(parameter.key, parameter.value);
  return map;
}

std::vector<CodecParameter> to_parameter_list(const engine::CodecParameterMap& parameters) {
  std::vector<CodecParameter> list;
  list.reserve(parameters.size());
  for (const auto& [key, value] : parameters) list.push_back({key, value});
  return list;
}

engine::RtcpFeedback to_native_rtcp_feedback(const RtcpFeedback& feedback) {
  engine::RtcpFeedback native;
  native.type = as_enum<engine::RtcpFeedbackType>(feedback.type);
  if (feedback.message_type) native.message_type = as_enum<engine::RtcpFeedbackMessageType>(*feedback.message_type);
  return native;
}

engine::RtpExtension to_native_extension(const RtpHeaderExtensionParameters& extension) {
  return {extension.uri, extension.id, extension.encrypt};
}

RtpHeaderExtensionParameters to_bridge_extension(const engine::RtpExtension& extension) {
  return {extension.uri, extension.id, extension.encrypt};
}

RtpHeaderExtensionCapability to_bridge_extension_capability(const engine::RtpHeaderExtensionCapability& extension) {
  return {extension.uri, extension.preferred_id, extension.preferred_encrypt, as_number(extension.direction)};
}

std::int32_t to_bridge_fec(const engine::FecMechanism& fec) { return as_number(fec); }

}  // namespace

RtcError to_rtc_error(const engine::RtcError& error) {
  RtcError record;
  record.error_type = static_cast<std::uint32_t>(error.type());
  record.message = error.message();
  record.error_detail = static_cast<std::uint32_t>(error.error_detail());
  record.has_sctp_cause_code = error.sctp_cause_code().has_value();
  record.sctp_cause_code = error.sctp_cause_code().value_or(0);
  return record;
}

engine::RtpCodecCapability to_native_rtp_codec_capability(const RtpCodecCapability& capability) {
  engine::RtpCodecCapability native;
  native.name = capability.name;
  native.kind = as_enum<engine::MediaType>(capability.kind);
  native.clock_rate = capability.clock_rate;
  native.preferred_payload_type = capability.preferred_payload_type;
  native.num_channels = capability.num_channels;
  native.rtcp_feedback = convert_all(capability.rtcp_feedback, to_native_rtcp_feedback);
  native.parameters = to_parameter_map(capability.parameters);
  return native;
}

engine::RtpCodecParameters to_native_rtp_codec_parameters(const RtpCodecParameters& codec) {
  engine::RtpCodecParameters native;
  native.name = codec.name;
  native.kind = as_enum<engine::MediaType>(codec.kind);
  native.payload_type = codec.payload_type;
  native.clock_rate = codec.clock_rate;
  native.num_channels = codec.num_channels;
  native.rtcp_feedback = convert_all(codec.rtcp_feedback, to_native_rtcp_feedback);
  native.parameters = to_parameter_map(codec.parameters);
  return native;
}

engine::RtpEncodingParameters to_native_rtp_encoding_parameters(const RtpEncodingParameters& encoding) {
  engine::RtpEncodingParameters native;
  native.ssrc = encoding.ssrc;
  native.bitrate_priority = encoding.bitrate_priority;
  native.network_priority = as_enum<engine::Priority>(encoding.network_priority);
  native.max_bitrate_bps = encoding.max_bitrate_bps;
  native.min_bitrate_bps = encoding.min_bitrate_bps;
  native.max_framerate = encoding.max_framerate;
  native.num_temporal_layers = encoding.num_temporal_layers;
  native.scale_resolution_down_by = encoding.scale_resolution_down_by;
  native.scalability_mode = encoding.scalability_mode;
  native.active = encoding.active;
  native.rid = encoding.rid;
  native.adaptive_ptime = encoding.adaptive_ptime;
  return native;
}

engine::RtpParameters to_native_rtp_parameters(const RtpParameters& parameters) {
  engine::RtpParameters native;
  native.transaction_id = parameters.transaction_id;
  native.mid = parameters.mid;
  native.codecs = convert_all(parameters.codecs, to_native_rtp_codec_parameters);
  native.header_extensions = convert_all(parameters.header_extensions, to_native_extension);
  native.encodings = convert_all(parameters.encodings, to_native_rtp_encoding_parameters);
  native.rtcp.ssrc = parameters.rtcp.ssrc;
  native.rtcp.cname = parameters.rtcp.cname;
  native.rtcp.reduced_size = parameters.rtcp.reduced_size;
  native.rtcp.mux = parameters.rtcp.mux;
  if (parameters.degradation_preference) {
    native.degradation_preference = as_enum<engine::DegradationPreference>(*parameters.degradation_preference);
  }
  return native;
}

engine::RtpTransceiverInit to_native_rtp_transceiver_init(const RtpTransceiverInit& init) {
  engine::RtpTransceiverInit native;
  native.direction = as_enum<engine::RtpTransceiverDirection>(init.direction);
  native.stream_ids = init.stream_ids;
  native.send_encodings = convert_all(init.send_encodings, to_native_rtp_encoding_parameters);
  return native;
}

RtcpFeedback to_bridge_rtcp_feedback(const engine::RtcpFeedback& feedback) {
  RtcpFeedback record;
  record.type = as_number(feedback.type);
  if (feedback.message_type) record.message_type = as_number(*feedback.message_type);
  return record;
}

RtpCodecCapability to_bridge_rtp_codec_capability(const engine::RtpCodecCapability& capability) {
  RtpCodecCapability record;
  record.mime_type = mime_type(capability.kind, capability.name);
  record.name = capability.name;
  record.kind = as_number(capability.kind);
  record.clock_rate = capability.clock_rate;
  record.preferred_payload_type = capability.preferred_payload_type;
  record.num_channels = capability.num_channels;
  record.rtcp_feedback = convert_all(capability.rtcp_feedback, to_bridge_rtcp_feedback);
  record.parameters = to_parameter_list(capability.parameters);
  return record;
}

RtpCodecParameters to_bridge_rtp_codec_parameters(const engine::RtpCodecParameters& codec) {
  RtpCodecParameters record;
  record.mime_type = mime_type(codec.kind, codec.name);
  record.name = codec.name;
  record.kind = as_number(codec.kind);
  record.payload_type = codec.payload_type;
  record.clock_rate = codec.clock_rate;
  record.num_channels = codec.num_channels;
  record.rtcp_feedback = convert_all(codec.rtcp_feedback, to_bridge_rtcp_feedback);
  record.parameters = to_parameter_list(codec.parameters);
  return record;
}

RtpEncodingParameters to_bridge_rtp_encoding_parameters(const engine::RtpEncodingParameters& encoding) {
  RtpEncodingParameters record;
  record.ssrc = encoding.ssrc;
  record.bitrate_priority = encoding.bitrate_priority;
  record.network_priority = as_number(encoding.network_priority);
  record.max_bitrate_bps = encoding.max_bitrate_bps;
  record.min_bitrate_bps = encoding.min_bitrate_bps;
  record.max_framerate = encoding.max_framerate;
  record.num_temporal_layers = encoding.num_temporal_layers;
  record.scale_resolution_down_by = encoding.scale_resolution_down_by;
  record.scalability_mode = encoding.scalability_mode;
  record.active = encoding.active;
  record.rid = encoding.rid;
  record.adaptive_ptime = encoding.adaptive_ptime;
  return record;
}

RtpParameters to_bridge_rtp_parameters(const engine::RtpParameters& parameters) {
  RtpParameters record;
  record.transaction_id = parameters.transaction_id;
  record.mid = parameters.mid;
  record.codecs = convert_all(parameters.codecs, to_bridge_rtp_codec_parameters);
  record.header_extensions = convert_all(parameters.header_extensions, to_bridge_extension);
  record.encodings = convert_all(parameters.encodings, to_bridge_rtp_encoding_parameters);
  record.rtcp = {parameters.rtcp.ssrc, parameters.rtcp.cname, parameters.rtcp.reduced_size, parameters.rtcp.mux};
  if (parameters.degradation_preference) record.degradation_preference = as_number(*parameters.degradation_preference);
  return record;
}

RtpCapabilities to_bridge_rtp_capabilities(const engine::RtpCapabilities& capabilities) {
  RtpCapabilities record;
  record.codecs = convert_all(capabilities.codecs, to_bridge_rtp_codec_capability);
  record.header_extensions = convert_all(capabilities.header_extensions, to_bridge_extension_capability);
  record.fec = convert_all(capabilities.fec, to_bridge_fec);
  return record;
}

}  // namespace kest::rtc::bridge
