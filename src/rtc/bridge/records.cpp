/*
 * Copies RTP records field by field between the engine's types and the bridge's plain ones, and
 * turns engine errors into bridge errors. The larger converters are built from the smaller:
 * parameters and capabilities run their lists through convert_all, which calls one converter per
 * item, and the codec converters share a template and then add their own payload type. No state is
 * kept, so calls do not depend on each other. A field added to a record crosses only once it is
 * copied here, in each direction.
 */
#include "rtc/bridge/records.hpp"

namespace kest::rtc::bridge {

namespace {

// Both arguments must agree on From, so the converter has to be a plain function taking a const
// reference; a lambda would not be deduced as a pointer. Order and length are kept, and an empty
// list gives an empty one.
template <typename To, typename From>
std::vector<To> convert_all(const std::vector<From>& from, To (*convert)(const From&)) {
  std::vector<To> to;
  to.reserve(from.size());
  for (const From& item : from) to.push_back(convert(item));
  return to;
}

// The target type cannot be deduced from a number, so callers name it. A number that matches no
// enumerator is not turned down.
template <typename Enum>
Enum as_enum(std::int32_t value) {
  return static_cast<Enum>(value);
}

template <typename Enum>
std::int32_t as_number(Enum value) {
  return static_cast<std::int32_t>(value);
}

// Enumerations cross as their numbers, unchecked, in either direction.
template <typename To, typename From>
To cast(From value) {
  return static_cast<To>(value);
}

std::string mime_type(engine::MediaType kind, const std::string& name) {
  return engine::media_type_name(kind) + "/" + name;
}

engine::CodecParameterMap to_parameter_map(const std::vector<CodecParameter>& parameters) {
  engine::CodecParameterMap map;
  // emplace leaves an entry that is already there alone: the list a=1, a=2 becomes a map with a=1,
  // where assigning through the key would keep 2.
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
  // An optional number does not convert to an optional enumeration by itself, so a present value
  // is unwrapped and cast; an absent one leaves the field as the engine's record starts out.
  if (feedback.message_type) native.message_type = as_enum<engine::RtcpFeedbackMessageType>(*feedback.message_type);
  return native;
}

engine::RtpExtension to_native_extension(const RtpHeaderExtensionParameters& extension) {
  // Filled by position, so uri, id, encrypt must stay in this order in both types.
  return {extension.uri, extension.id, extension.encrypt};
}

RtpHeaderExtensionParameters to_bridge_extension(const engine::RtpExtension& extension) {
  return {extension.uri, extension.id, extension.encrypt};
}

RtpHeaderExtensionCapability to_bridge_extension_capability(const engine::RtpHeaderExtensionCapability& extension) {
  return {extension.uri, extension.preferred_id, extension.preferred_encrypt, as_number(extension.direction)};
}

// convert_all needs a function that takes its item by const reference; as_number takes it by
// value, hence this wrapper.
std::int32_t to_bridge_fec(const engine::FecMechanism& fec) { return as_number(fec); }

}  // namespace

RtcError to_rtc_error(const engine::RtcError& error) {
  RtcError record;
  record.error_type = static_cast<std::uint32_t>(error.type());
  record.message = error.message();
  record.error_detail = static_cast<std::uint32_t>(error.error_detail());
  // The optional cause is split into a flag and a number, so that an absent cause (false, 0) still
  // differs from a cause of 0 (true, 0).
  record.has_sctp_cause_code = error.sctp_cause_code().has_value();
  record.sctp_cause_code = error.sctp_cause_code().value_or(0);
  return record;
}

std::expected<void, RtcError> to_result(const engine::RtcErrorOr<void>& result) {
  if (result) return {};
  return std::unexpected(to_rtc_error(result.error()));
}

RtcError to_completion_error(const engine::RtcErrorOr<void>& result) {
  // Success gives a default record with an empty message and no cause, so the outcomes are told
  // apart by the type.
  return result ? RtcError{} : to_rtc_error(result.error());
}

namespace {

// The fields codec capabilities and codec parameters share.
template <typename Native, typename Record>
Native to_native_codec(const Record& record) {
  // The payload type is left to the callers, since it is optional and named preferred_payload_type
  // in a capability but a plain payload_type in codec parameters.
  Native native;
  native.name = record.name;
  native.kind = as_enum<engine::MediaType>(record.kind);
  native.clock_rate = record.clock_rate;
  native.num_channels = record.num_channels;
  native.rtcp_feedback = convert_all(record.rtcp_feedback, to_native_rtcp_feedback);
  native.parameters = to_parameter_map(record.parameters);
  return native;
}

template <typename Record, typename Native>
Record to_bridge_codec(const Native& native) {
  Record record;
  // Composed from kind and name, the two fields to_native_codec reads back; editing mime_type
  // alone changes nothing on the way to the engine.
  record.mime_type = mime_type(native.kind, native.name);
  record.name = native.name;
  record.kind = as_number(native.kind);
  record.clock_rate = native.clock_rate;
  record.num_channels = native.num_channels;
  record.rtcp_feedback = convert_all(native.rtcp_feedback, to_bridge_rtcp_feedback);
  record.parameters = to_parameter_list(native.parameters);
  return record;
}

// Encodings carry the same twelve fields both ways.
template <typename To, typename From>
To copy_encoding(const From& from) {
  To to;
  to.ssrc = from.ssrc;
  to.bitrate_priority = from.bitrate_priority;
  // decltype picks the destination's own type, so this one line turns a number into the engine's
  // enumeration in one direction and the enumeration into a number in the other.
  to.network_priority = cast<decltype(to.network_priority)>(from.network_priority);
  to.max_bitrate_bps = from.max_bitrate_bps;
  to.min_bitrate_bps = from.min_bitrate_bps;
  to.max_framerate = from.max_framerate;
  to.num_temporal_layers = from.num_temporal_layers;
  to.scale_resolution_down_by = from.scale_resolution_down_by;
  to.scalability_mode = from.scalability_mode;
  to.active = from.active;
  to.rid = from.rid;
  to.adaptive_ptime = from.adaptive_ptime;
  return to;
}

}  // namespace

engine::RtpCodecCapability to_native_rtp_codec_capability(const RtpCodecCapability& capability) {
  auto native = to_native_codec<engine::RtpCodecCapability>(capability);
  native.preferred_payload_type = capability.preferred_payload_type;
  return native;
}

engine::RtpCodecParameters to_native_rtp_codec_parameters(const RtpCodecParameters& codec) {
  auto native = to_native_codec<engine::RtpCodecParameters>(codec);
  native.payload_type = codec.payload_type;
  return native;
}

engine::RtpEncodingParameters to_native_rtp_encoding_parameters(const RtpEncodingParameters& encoding) {
  return copy_encoding<engine::RtpEncodingParameters>(encoding);
}

engine::RtpParameters to_native_rtp_parameters(const RtpParameters& parameters) {
  engine::RtpParameters native;
  // In WebRTC, setting parameters answers an earlier get through its transaction id, so the id
  // passes unchanged here and in to_bridge_rtp_parameters.
  native.transaction_id = parameters.transaction_id;
  native.mid = parameters.mid;
  native.codecs = convert_all(parameters.codecs, to_native_rtp_codec_parameters);
  native.header_extensions = convert_all(parameters.header_extensions, to_native_extension);
  native.encodings = convert_all(parameters.encodings, to_native_rtp_encoding_parameters);
  native.rtcp.ssrc = parameters.rtcp.ssrc;
  native.rtcp.cname = parameters.rtcp.cname;
  native.rtcp.reduced_size = parameters.rtcp.reduced_size;
  native.rtcp.mux = parameters.rtcp.mux;
  // No preference is not the same as preference 0, so the engine's field is written only when the
  // record has one.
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
  auto record = to_bridge_codec<RtpCodecCapability>(capability);
  record.preferred_payload_type = capability.preferred_payload_type;
  return record;
}

RtpCodecParameters to_bridge_rtp_codec_parameters(const engine::RtpCodecParameters& codec) {
  auto record = to_bridge_codec<RtpCodecParameters>(codec);
  record.payload_type = codec.payload_type;
  return record;
}

RtpEncodingParameters to_bridge_rtp_encoding_parameters(const engine::RtpEncodingParameters& encoding) {
  return copy_encoding<RtpEncodingParameters>(encoding);
}

RtpParameters to_bridge_rtp_parameters(const engine::RtpParameters& parameters) {
  RtpParameters record;
  record.transaction_id = parameters.transaction_id;
  record.mid = parameters.mid;
  record.codecs = convert_all(parameters.codecs, to_bridge_rtp_codec_parameters);
  record.header_extensions = convert_all(parameters.header_extensions, to_bridge_extension);
  record.encodings = convert_all(parameters.encodings, to_bridge_rtp_encoding_parameters);
  // By position: ssrc, cname, reduced_size, mux. The last two are both bool, so swapping them
  // would still compile.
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
