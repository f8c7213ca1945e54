#pragma once
// Typed senders, receivers and transceivers of a peer connection. Each is a
// shared handle to a bridge object that keeps the engine object and its peer
// connection alive; each read of a sender, receiver or transceiver makes a
// new one. Any thread may use them.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/bridge/encoder_backend.hpp"
#include "rtc/bridge/rtp.hpp"
#include "rtc/media_stream_track.hpp"
#include "rtc/rtc_error.hpp"
#include "rtc/rtp_parameters.hpp"

namespace kest::rtc {

using VideoEncoderBackend = bridge::VideoEncoderBackend;

class RtpSender {
 public:
  explicit RtpSender(std::shared_ptr<bridge::RtpSender> handle) : handle_(std::move(handle)) {}

  // None when the sender sends no track.
  std::optional<MediaStreamTrack> track() const;
  // Replaces the sent track without a new negotiation; none stops sending.
  // False when the engine refuses (a track of the other kind).
  bool set_track(const std::optional<MediaStreamTrack>& track) const;
  RtpParameters parameters() const;
  std::expected<void, RtcError> set_parameters(RtpParameters parameters) const;
  // Pins a video sender's encoder to a backend; Auto lets the engine choose.
  void set_video_encoder_backend(VideoEncoderBackend backend) const;

  const std::shared_ptr<bridge::RtpSender>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::RtpSender> handle_;
};

class RtpReceiver {
 public:
  explicit RtpReceiver(std::shared_ptr<bridge::RtpReceiver> handle) : handle_(std::move(handle)) {}

  std::optional<MediaStreamTrack> track() const;
  std::vector<MediaStream> streams() const;
  RtpParameters parameters() const;

  const std::shared_ptr<bridge::RtpReceiver>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::RtpReceiver> handle_;
};

class RtpTransceiver {
 public:
  explicit RtpTransceiver(std::shared_ptr<bridge::RtpTransceiver> handle) : handle_(std::move(handle)) {}

  // None before negotiation (an empty id reads as none too).
  std::optional<std::string> mid() const;
  RtpTransceiverDirection direction() const;
  RtpSender sender() const;
  RtpReceiver receiver() const;
  // An empty list goes back to the engine's default order.
  std::expected<void, RtcError> set_codec_preferences(std::vector<RtpCodecCapability> codecs) const;

  const std::shared_ptr<bridge::RtpTransceiver>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::RtpTransceiver> handle_;
};

std::string to_string(RtpTransceiverDirection direction);
// Diagnostic texts for log lines.
std::string to_string(const RtpSender& sender);
std::string to_string(const RtpReceiver& receiver);
std::string to_string(const RtpTransceiver& transceiver);

}  // namespace kest::rtc
