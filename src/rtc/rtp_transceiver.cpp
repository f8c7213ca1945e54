/*
 * Forwards calls on typed senders, receivers and transceivers to the bridge object behind each
 * handle, converting arguments into bridge types on the way in and results or errors into typed
 * ones on the way out. Nothing is cached here: a getter asks the bridge again at every call. The
 * diagnostic texts are built from those same getters, so printing a transceiver makes several
 * bridge calls and fresh sender and receiver wrappers.
 */
#include "rtc/rtp_transceiver.hpp"

#include <array>

#include <fmt/format.h>

#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

// Shared by both track() getters: a null bridge track becomes nullopt here, so from_bridge is
// reached only with a real one.
std::optional<MediaStreamTrack> typed_track(const std::shared_ptr<bridge::MediaStreamTrack>& track) {
  if (!track) return std::nullopt;
  return MediaStreamTrack::from_bridge(track);
}

}  // namespace

std::optional<MediaStreamTrack> RtpSender::track() const { return typed_track(take(handle_).track()); }

bool RtpSender::set_track(const std::optional<MediaStreamTrack>& track) const {
  // The reverse of typed_track: an absent track crosses to the bridge as a null pointer.
  return take(handle_).set_track(track ? track->handle() : nullptr);
}

RtpParameters RtpSender::parameters() const { return typed_rtp_parameters(take(handle_).parameters()); }

std::expected<void, RtcError> RtpSender::set_parameters(RtpParameters parameters) const {
  auto done = take(handle_).set_parameters(bridge_rtp_parameters(parameters));
  if (!done) return std::unexpected(typed_rtc_error(done.error()));
  return {};
}

void RtpSender::set_video_encoder_backend(VideoEncoderBackend backend) const {
  take(handle_).set_video_encoder_backend(backend);
}

std::optional<MediaStreamTrack> RtpReceiver::track() const { return typed_track(take(handle_).track()); }

std::vector<MediaStream> RtpReceiver::streams() const {
  std::vector<MediaStream> streams;
  for (auto& stream : take(handle_).streams()) streams.emplace_back(std::move(stream));
  return streams;
}

RtpParameters RtpReceiver::parameters() const { return typed_rtp_parameters(take(handle_).parameters()); }

std::optional<std::string> RtpTransceiver::mid() const {
  auto mid = take(handle_).mid();
  if (!mid || mid->empty()) return std::nullopt;
  return mid;
}

RtpTransceiverDirection RtpTransceiver::direction() const { return typed_direction(take(handle_).direction()); }

RtpSender RtpTransceiver::sender() const { return RtpSender(take(handle_).sender()); }

RtpReceiver RtpTransceiver::receiver() const { return RtpReceiver(take(handle_).receiver()); }

std::expected<void, RtcError> RtpTransceiver::set_codec_preferences(std::vector<RtpCodecCapability> codecs) const {
  std::vector<bridge::RtpCodecCapability> native;
  native.reserve(codecs.size());
  // Converted one by one in the caller's order, because the position in the list expresses the
  // preference; an empty list is passed on as an empty list.
  for (const auto& codec : codecs) native.push_back(bridge_rtp_codec_capability(codec));
  auto done = take(handle_).set_codec_preferences(std::move(native));
  if (!done) return std::unexpected(typed_rtc_error(done.error()));
  return {};
}

std::string to_string(RtpTransceiverDirection direction) {
  // The enumerator's number is the index, so this table must follow the enum's order and its
  // values must stay within 0 to 4; 2 gives "RecvOnly".
  static constexpr std::array<const char*, 5> names = {"SendRecv", "SendOnly", "RecvOnly", "Inactive", "Stopped"};
  return names[static_cast<std::size_t>(direction)];
}

std::string to_string(const RtpSender& sender) {
  // Doubled braces print as one, and {:?} quotes and escapes the name.
  return fmt::format("RtpSender {{ cname: {:?} }}", sender.parameters().rtcp.cname);
}

std::string to_string(const RtpReceiver& receiver) {
  // Read once, so that the presence test and the id below speak of the same track.
  const auto track = receiver.track();
  return fmt::format("RtpReceiver {{ track: {}, cname: {:?} }}", track ? fmt::format("{:?}", track->id()) : "None",
                     receiver.parameters().rtcp.cname);
}

std::string to_string(const RtpTransceiver& transceiver) {
  const auto mid = transceiver.mid();
  return fmt::format("RtpTransceiver {{ mid: {}, direction: {}, sender: {}, receiver: {} }}",
                     mid ? fmt::format("{:?}", *mid) : "None", to_string(transceiver.direction()),
                     to_string(transceiver.sender()), to_string(transceiver.receiver()));
}

}  // namespace kest::rtc
