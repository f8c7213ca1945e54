/*
 * Forwards calls on senders, receivers and transceivers to the engine object, converting records
 * and errors on the way. Tracks come from the runtime's registry, so repeated requests give the
 * same live bridge track, while streams, senders and receivers are wrapped anew on each call. Each
 * new sender or receiver is handed the transceiver's runtime and connection.
 */
#include "rtc/bridge/rtp.hpp"

#include "core/text/utf8.hpp"
#include "engine/logging.hpp"
#include "rtc/bridge/media_stream.hpp"
#include "rtc/bridge/rtc_runtime.hpp"

namespace kest::rtc::bridge {

std::shared_ptr<MediaStreamTrack> RtpSender::track() const {
  auto track = object_->track();
  // A sender may have no track; the registry reads the kind of what it is given, so null must not
  // reach it.
  return track ? runtime_->get_or_create_media_stream_track(std::move(track)) : nullptr;
}

bool RtpSender::set_track(const std::shared_ptr<MediaStreamTrack>& track) {
  return object_->set_track(track ? track->engine_track() : nullptr);
}

std::expected<void, RtcError> RtpSender::set_parameters(RtpParameters parameters) {
  return to_result(object_->set_parameters(to_native_rtp_parameters(parameters)));
}

void RtpSender::set_video_encoder_backend(VideoEncoderBackend backend) {
  if (object_->media_type() != engine::MediaType::Video) {
    engine::logging::log(engine::LoggingSeverity::Warning, "src/rtp_sender.cpp",
                         "Ignoring video encoder backend preference on non-video sender.");
    return;
  }
  if (backend == VideoEncoderBackend::Auto) {
    // Clearing the selector removes a backend pinned by an earlier call.
    object_->set_encoder_selector(nullptr);
  } else {
    object_->set_encoder_selector(std::make_shared<FixedVideoEncoderSelector>(backend));
  }
}

std::shared_ptr<MediaStreamTrack> RtpReceiver::track() const {
  return runtime_->get_or_create_media_stream_track(object_->track());
}

std::vector<std::shared_ptr<MediaStream>> RtpReceiver::streams() const {
  std::vector<std::shared_ptr<MediaStream>> out;
  for (auto& stream : object_->streams()) out.push_back(std::make_shared<MediaStream>(runtime_, std::move(stream)));
  return out;
}

std::optional<std::string> RtpTransceiver::mid() const {
  auto mid = object_->mid();
  // Three outcomes: a missing id gives the empty text, an id such as "0" comes back as it is, and
  // one that fails to decode gives no value.
  if (!mid) return std::string();
  // Decoding serves only as a check; its result is dropped and the original bytes are returned.
  if (!text::decode_utf8(*mid)) return std::nullopt;
  return mid;
}

std::shared_ptr<RtpSender> RtpTransceiver::sender() const {
  return std::make_shared<RtpSender>(runtime_, object_->sender(), connection_);
}

std::shared_ptr<RtpReceiver> RtpTransceiver::receiver() const {
  return std::make_shared<RtpReceiver>(runtime_, object_->receiver(), connection_);
}

std::expected<void, RtcError> RtpTransceiver::set_codec_preferences(std::vector<RtpCodecCapability> codecs) {
  std::vector<engine::RtpCodecCapability> native;
  native.reserve(codecs.size());
  // The list order is the preference order, so it is kept. One refusal by the engine is reported
  // for the list as a whole.
  for (const auto& codec : codecs) native.push_back(to_native_rtp_codec_capability(codec));
  return to_result(object_->set_codec_preferences(std::move(native)));
}

}  // namespace kest::rtc::bridge
