/*
 * Checks the conversions between the engine's RTC types and the bridge's own records: errors,
 * codec capabilities, RTP parameters, capability lists and transceiver settings. A test fills one
 * side, converts it and compares fields or whole records; the codec and RTP parameter tests also
 * convert back. Together they pin the integer codes that stand for engine enums, and that a
 * missing optional value stays missing instead of turning into zero.
 */
#include "rtc/bridge/records.hpp"

#include <gtest/gtest.h>

namespace kest::rtc::bridge {
namespace {

TEST(ToRtcError, CopiesTypeDetailMessageAndCause) {
  engine::RtcError with_cause(engine::RtcErrorType::OperationErrorWithData, "sctp");
  with_cause.set_error_detail(engine::RtcErrorDetailType::SctpFailure);
  with_cause.set_sctp_cause_code(12);
  // The fourth field says whether a cause code was set. The plain error below carries false and 0,
  // so a missing cause can be told apart from a cause that is really 0.
  EXPECT_EQ(to_rtc_error(with_cause), (RtcError{11, "sctp", 4, true, 12}));
  const RtcError plain = to_rtc_error(engine::RtcError(engine::RtcErrorType::InvalidModification, "m"));
  EXPECT_EQ(plain, (RtcError{7, "m", 0, false, 0}));
  EXPECT_EQ(encode_rtc_error(plain).substr(16, 6), "000000");
}

TEST(CodecCapability, CrossesWithParametersInKeyOrderAndFirstValueKept) {
  RtpCodecCapability capability;
  capability.mime_type = "audio/opus";  // disagrees with name and kind: ignored
  capability.name = "VP8";
  capability.kind = 1;
  capability.clock_rate = 90000;
  capability.rtcp_feedback = {{2, std::nullopt}, {2, 1}};
  // The key b appears twice. The engine side is a map, so only one value can stay, and it must be
  // the first: b ends up as 1, not 3. Coming back, the list is in key order, a before b.
  capability.parameters = {{"b", "1"}, {"a", "2"}, {"b", "3"}};
  const engine::RtpCodecCapability native = to_native_rtp_codec_capability(capability);
  EXPECT_EQ(native.name, "VP8");
  EXPECT_EQ(native.kind, engine::MediaType::Video);
  EXPECT_FALSE(native.preferred_payload_type.has_value());
  EXPECT_FALSE(native.rtcp_feedback[0].message_type.has_value());
  EXPECT_EQ(native.parameters, (engine::CodecParameterMap{{"a", "2"}, {"b", "1"}}));

  const RtpCodecCapability back = to_bridge_rtp_codec_capability(native);
  // The MIME type is rebuilt from kind and name, so the audio/opus set above does not survive the
  // trip.
  EXPECT_EQ(back.mime_type, "video/VP8");
  EXPECT_EQ(back.parameters, (std::vector<CodecParameter>{{"a", "2"}, {"b", "1"}}));
  EXPECT_EQ(back.rtcp_feedback, (std::vector<RtcpFeedback>{{2, std::nullopt}, {2, 1}}));
  EXPECT_EQ(back.clock_rate, 90000);

  engine::RtpCodecCapability other;
  other.name = "X";
  // A media type outside the ones with a MIME prefix converts to an empty prefix, leaving just the
  // slash and the name.
  other.kind = static_cast<engine::MediaType>(3);
  EXPECT_EQ(to_bridge_rtp_codec_capability(other).mime_type, "/X");
}

TEST(RtpParameters, RoundTripKeepsEveryCarriedField) {
  RtpParameters parameters;
  parameters.transaction_id = "t1";
  parameters.mid = "0";
  // Here the MIME type has to agree with the name and kind, because it is built anew on the way
  // back and the whole record is compared.
  parameters.codecs = {{"video/VP8", "VP8", 1, 96, 90000, std::nullopt, std::nullopt, std::nullopt, {}, {{"x", "y"}}}};
  parameters.header_extensions = {{"urn:ietf:params:rtp-hdrext:sdes:mid", 4, false}};
  RtpEncodingParameters encoding;
  encoding.ssrc = 1234;
  encoding.network_priority = 3;
  encoding.max_bitrate_bps = 700'000;
  encoding.scale_resolution_down_by = 2.0;
  encoding.scalability_mode = "L1T3";
  encoding.rid = "f";
  encoding.active = false;
  // The second encoding is left at its defaults, so the round trip also covers optional fields
  // that are not set.
  parameters.encodings = {encoding, RtpEncodingParameters{}};
  parameters.rtcp = {99, "cname", true, false};
  parameters.degradation_preference = 2;

  EXPECT_EQ(to_bridge_rtp_parameters(to_native_rtp_parameters(parameters)), parameters);
  const auto native = to_native_rtp_parameters(parameters);
  EXPECT_EQ(native.encodings[0].network_priority, engine::Priority::High);
  EXPECT_FALSE(native.encodings[1].ssrc.has_value());
  EXPECT_EQ(native.degradation_preference, engine::DegradationPreference::MaintainResolution);
}

TEST(RtpCapabilities, KeepTheEnginesOrder) {
  engine::RtpCapabilities capabilities;
  capabilities.codecs.resize(2);
  capabilities.codecs[0].name = "opus";
  capabilities.codecs[1].name = "red";
  // The second extension gives only its URI. Its record must show no preferred id, no encryption
  // and direction 0, while RecvOnly on the first one becomes 2.
  capabilities.header_extensions = {{"urn:a", 3, false, engine::RtpTransceiverDirection::RecvOnly}, {"urn:b"}};
  capabilities.fec = {engine::FecMechanism::Flexfec, engine::FecMechanism::Red};
  const RtpCapabilities record = to_bridge_rtp_capabilities(capabilities);
  EXPECT_EQ(record.codecs[0].mime_type, "audio/opus");
  EXPECT_EQ(record.codecs[1].name, "red");
  EXPECT_EQ(record.header_extensions,
            (std::vector<RtpHeaderExtensionCapability>{{"urn:a", 3, false, 2}, {"urn:b", std::nullopt, false, 0}}));
  // The codes come out as 2, 0: the list keeps the order it was given and is not sorted.
  EXPECT_EQ(record.fec, (std::vector<std::int32_t>{2, 0}));
}

TEST(RtpTransceiverInit, CarriesDirectionStreamsAndEncodings) {
  // Direction 1 is SendOnly, in the same numbering that gives RecvOnly the code 2 in the
  // capability records.
  RtpTransceiverInit init{1, {"stream-a", "stream-b"}, {RtpEncodingParameters{}}};
  init.send_encodings[0].rid = "q";
  const auto native = to_native_rtp_transceiver_init(init);
  EXPECT_EQ(native.direction, engine::RtpTransceiverDirection::SendOnly);
  EXPECT_EQ(native.stream_ids, init.stream_ids);
  EXPECT_EQ(native.send_encodings[0].rid, "q");
}

}  // namespace
}  // namespace kest::rtc::bridge
