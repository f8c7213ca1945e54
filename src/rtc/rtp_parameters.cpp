/*
 * Converts RTP records between the bridge's form and this side's typed form. The typed_ functions
 * read from the engine and the bridge_ functions write to it, each building a new record field by
 * field, with the encoding converters reused by the whole-parameter ones. Numbers that become
 * enums are range-checked first, and a bad one stops the process. Codec format parameters take two
 * shapes: key and value pairs in parameters, and a single fmtp line in capabilities.
 */
#include "rtc/rtp_parameters.hpp"

#include <string_view>

#include "core/fatal.hpp"

namespace kest::rtc {

namespace {

// Checked before the cast so that no Priority outside the four enumerators can come into being.
Priority typed_priority(std::int32_t number) {
  if (number < 0 || number > 3) kest::fatal("unknown Priority");
  return static_cast<Priority>(number);
}

// Returns at least one piece, even for an empty text, so callers may read the first without a
// check. Empty pieces are kept: "a;;b" gives "a", "" and "b". The pieces are views into the text,
// which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Keeps the parameters in their order: key "packetization-mode" with value "1", followed by an
// empty key with value "0-15", gives "packetization-mode=1;0-15". No parameters give no line,
// which is distinct from an empty line.
std::optional<std::string> fmtp_line(const std::vector<bridge::CodecParameter>& parameters) {
  if (parameters.empty()) return std::nullopt;
  std::string line;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) line += ';';
    if (!parameters[i].key.empty()) line += parameters[i].key + '=';
    line += parameters[i].value;
  }
  return line;
}

// Exactly two parts are a key and a value; anything else is a value alone.
std::vector<bridge::CodecParameter> fmtp_parameters(std::string_view line) {
  std::vector<bridge::CodecParameter> parameters;
  for (const auto piece : split(line, ';')) {
    const auto parts = split(piece, '=');
    // "apt=96" becomes key "apt" with value "96", while "0-15" gets an empty key. fmtp_line writes
    // both back in the same form.
    if (parts.size() == 2) {
      parameters.push_back({std::string(parts[0]), std::string(parts[1])});
    } else {
      parameters.push_back({std::string(), std::string(parts[0])});
    }
  }
  return parameters;
}

}  // namespace

// Also used for the header extensions in typed_rtp_capabilities, so an unknown direction there
// stops the process too.
RtpTransceiverDirection typed_direction(std::int32_t number) {
  if (number < 0 || number > 4) kest::fatal("unknown RtpTransceiverDirection");
  return static_cast<RtpTransceiverDirection>(number);
}

RtpEncodingParameters typed_rtp_encoding(const bridge::RtpEncodingParameters& encoding) {
  RtpEncodingParameters typed;
  typed.active = encoding.active;
  // An absent limit stays absent instead of becoming 0, so "no limit given" can be told from a
  // number.
  if (encoding.max_bitrate_bps) typed.max_bitrate = static_cast<std::uint64_t>(*encoding.max_bitrate_bps);
  typed.max_framerate = encoding.max_framerate;
  // The typed priority is the engine's network priority; bridge_rtp_encoding writes it back to the
  // same field.
  typed.priority = typed_priority(encoding.network_priority);
  typed.rid = encoding.rid;
  typed.scale_resolution_down_by = encoding.scale_resolution_down_by;
  typed.scalability_mode = encoding.scalability_mode;
  typed.ssrc = encoding.ssrc;
  return typed;
}

RtpParameters typed_rtp_parameters(const bridge::RtpParameters& parameters) {
  RtpParameters typed;
  typed.transaction_id = parameters.transaction_id;
  typed.mid = parameters.mid;
  for (const auto& codec : parameters.codecs) {
    RtpCodecParameters c;
    // Narrowing is enough here, as RTP payload types are 7-bit numbers.
    c.payload_type = static_cast<std::uint8_t>(codec.payload_type);
    c.mime_type = codec.mime_type;
    c.name = codec.name;
    c.kind = codec.kind;
    if (codec.clock_rate) c.clock_rate = static_cast<std::uint64_t>(*codec.clock_rate);
    if (codec.num_channels) c.channels = static_cast<std::uint16_t>(*codec.num_channels);
    for (const auto& feedback : codec.rtcp_feedback) c.rtcp_feedback.push_back({feedback.type, feedback.message_type});
    // Parameters stay as separate pairs in the engine's order, unlike in capabilities, where they
    // are joined into one line.
    for (const auto& parameter : codec.parameters) c.parameters.emplace_back(parameter.key, parameter.value);
    typed.codecs.push_back(std::move(c));
  }
  for (const auto& extension : parameters.header_extensions) {
    typed.header_extensions.push_back({extension.uri, extension.id, extension.encrypt});
  }
  for (const auto& encoding : parameters.encodings) typed.encodings.push_back(typed_rtp_encoding(encoding));
  // Filled by position, so the order must follow the struct: cname comes first here, while the
  // bridge record in bridge_rtp_parameters starts with the ssrc.
  typed.rtcp = {parameters.rtcp.cname, parameters.rtcp.ssrc, parameters.rtcp.reduced_size, parameters.rtcp.mux};
  typed.degradation_preference = parameters.degradation_preference;
  return typed;
}

// The typed capability has no kind or name; bridge_rtp_codec_capability derives both again from
// the mime type.
RtpCapabilities typed_rtp_capabilities(const bridge::RtpCapabilities& capabilities) {
  RtpCapabilities typed;
  for (const auto& codec : capabilities.codecs) {
    RtpCodecCapability c;
    c.mime_type = codec.mime_type;
    if (codec.clock_rate) c.clock_rate = static_cast<std::uint64_t>(*codec.clock_rate);
    if (codec.num_channels) c.channels = static_cast<std::uint16_t>(*codec.num_channels);
    c.sdp_fmtp_line = fmtp_line(codec.parameters);
    typed.codecs.push_back(std::move(c));
  }
  for (const auto& extension : capabilities.header_extensions) {
    typed.header_extensions.push_back({extension.uri, typed_direction(extension.direction)});
  }
  return typed;
}

bridge::RtpEncodingParameters bridge_rtp_encoding(const RtpEncodingParameters& encoding) {
  bridge::RtpEncodingParameters native;
  native.active = encoding.active;
  native.rid = encoding.rid;
  native.ssrc = encoding.ssrc;
  if (encoding.max_bitrate) native.max_bitrate_bps = static_cast<std::int32_t>(*encoding.max_bitrate);
  native.max_framerate = encoding.max_framerate;
  native.scale_resolution_down_by = encoding.scale_resolution_down_by;
  native.scalability_mode = encoding.scalability_mode;
  native.network_priority = static_cast<std::int32_t>(encoding.priority);
  // The typed encoding has no fields for these settings, so they are set outright and do not
  // depend on the bridge record's defaults.
  native.bitrate_priority = 1.0;
  native.min_bitrate_bps.reset();
  native.num_temporal_layers.reset();
  native.adaptive_ptime = false;
  return native;
}

bridge::RtpParameters bridge_rtp_parameters(const RtpParameters& parameters) {
  bridge::RtpParameters native;
  // Passed back just as it was read: WebRTC accepts changed sender parameters only with the
  // transaction id of the latest read.
  native.transaction_id = parameters.transaction_id;
  native.mid = parameters.mid;
  for (const auto& codec : parameters.codecs) {
    bridge::RtpCodecParameters c;
    c.mime_type = codec.mime_type;
    c.name = codec.name;
    c.kind = codec.kind;
    c.payload_type = codec.payload_type;
    if (codec.clock_rate) c.clock_rate = static_cast<std::int32_t>(*codec.clock_rate);
    // As with the other optional fields, the engine's field is written only when a value is
    // present; otherwise the new record keeps its default.
    if (codec.channels) c.num_channels = *codec.channels;
    c.max_ptime = codec.max_ptime;
    c.ptime = codec.ptime;
    for (const auto& feedback : codec.rtcp_feedback) {
      c.rtcp_feedback.push_back({feedback.feedback_type, feedback.message_type});
    }
    for (const auto& [key, value] : codec.parameters) c.parameters.push_back({key, value});
    native.codecs.push_back(std::move(c));
  }
  for (const auto& extension : parameters.header_extensions) {
    native.header_extensions.push_back({extension.uri, extension.id, extension.encrypted});
  }
  // Order matters: the encodings keep their places in the list, so the engine can match them with
  // the ones it handed out.
  for (const auto& encoding : parameters.encodings) native.encodings.push_back(bridge_rtp_encoding(encoding));
  native.rtcp = {parameters.rtcp.ssrc, parameters.rtcp.cname, parameters.rtcp.reduced_size, parameters.rtcp.mux};
  native.degradation_preference = parameters.degradation_preference;
  return native;
}

// "video/VP8" gives kind 1 and name "VP8", and "audio/opus" gives kind 0 and name "opus". The
// comparison is case-sensitive, so "Video/VP8" stops the process.
bridge::RtpCodecCapability bridge_rtp_codec_capability(const RtpCodecCapability& capability) {
  const auto pieces = split(capability.mime_type, '/');
  // Must precede the use of pieces[1], which exists only when the mime type contains a "/".
  if (pieces.size() < 2) kest::fatal("a codec capability's mime type has no \"/\": " + capability.mime_type);
  bridge::RtpCodecCapability native;
  if (pieces[0] == "audio") {
    native.kind = 0;
  } else if (pieces[0] == "video") {
    native.kind = 1;
  } else {
    kest::fatal("invalid media type");
  }
  native.mime_type = capability.mime_type;
  native.name = std::string(pieces[1]);
  if (capability.clock_rate) native.clock_rate = static_cast<std::int32_t>(*capability.clock_rate);
  if (capability.channels) native.num_channels = *capability.channels;
  // An absent line leaves the parameters at the record's default.
  if (capability.sdp_fmtp_line) native.parameters = fmtp_parameters(*capability.sdp_fmtp_line);
  return native;
}

}  // namespace kest::rtc
