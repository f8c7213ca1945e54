#pragma once
// Bridge senders, receivers and transceivers. Each holds its runtime, the
// engine object and the engine peer connection that owns it (which it keeps
// alive, also after the bridge PeerConnection is gone); they are released in
// the reverse order. Wrappers are not unique: asking twice for one engine
// object gives two wrappers of it. They have no lock and may be used from
// any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/peer_connection.hpp"
#include "engine/rtp_transceiver.hpp"
#include "rtc/bridge/encoder_backend.hpp"
#include "rtc/bridge/records.hpp"

namespace kest::rtc::bridge {

class MediaStream;
class MediaStreamTrack;
class RtcRuntime;

template <typename EngineObject>
class RtpWrapper {
 public:
  RtpWrapper(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<EngineObject> object,
             std::shared_ptr<engine::PeerConnection> connection)
      : runtime_(std::move(runtime)), object_(std::move(object)), connection_(std::move(connection)) {}

  const std::shared_ptr<EngineObject>& engine_object() const { return object_; }

 protected:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<EngineObject> object_;
  std::shared_ptr<engine::PeerConnection> connection_;
};

class RtpSender final : public RtpWrapper<engine::RtpSender> {
 public:
  static constexpr const char* type_name = "RtpSender";
  using RtpWrapper::RtpWrapper;

  std::string id() const { return object_->id(); }
  // 0 audio, 1 video.
  std::int32_t media_type() const { return static_cast<std::int32_t>(object_->media_type()); }
  std::uint32_t ssrc() const { return object_->ssrc(); }
  // The bridge track of the sent engine track, or null.
  std::shared_ptr<MediaStreamTrack> track() const;
  // Replaces the sent track without renegotiation; null stops sending.
  bool set_track(const std::shared_ptr<MediaStreamTrack>& track);
  std::vector<std::string> stream_ids() const { return object_->stream_ids(); }
  RtpParameters parameters() const { return to_bridge_rtp_parameters(object_->get_parameters()); }
  std::expected<void, RtcError> set_parameters(RtpParameters parameters);
  // Pins a video sender's encoder to a backend (Auto lets the engine choose
  // again); a warning and no change on an audio sender.
  void set_video_encoder_backend(VideoEncoderBackend backend);
};

class RtpReceiver final : public RtpWrapper<engine::RtpReceiver> {
 public:
  static constexpr const char* type_name = "RtpReceiver";
  using RtpWrapper::RtpWrapper;

  std::string id() const { return object_->id(); }
  std::int32_t media_type() const { return static_cast<std::int32_t>(object_->media_type()); }
  std::shared_ptr<MediaStreamTrack> track() const;
  std::vector<std::shared_ptr<MediaStream>> streams() const;
  RtpParameters parameters() const { return to_bridge_rtp_parameters(object_->get_parameters()); }
};

class RtpTransceiver final : public RtpWrapper<engine::RtpTransceiver> {
 public:
  static constexpr const char* type_name = "RtpTransceiver";
  using RtpWrapper::RtpWrapper;

  // The empty text before negotiation; none for an id that is not UTF-8.
  std::optional<std::string> mid() const;
  // 0 send and receive, 1 send only, 2 receive only, 3 inactive, 4 stopped.
  std::int32_t direction() const { return static_cast<std::int32_t>(object_->direction()); }
  std::shared_ptr<RtpSender> sender() const;
  std::shared_ptr<RtpReceiver> receiver() const;
  // An empty list goes back to the engine's default order.
  std::expected<void, RtcError> set_codec_preferences(std::vector<RtpCodecCapability> codecs);
};

}  // namespace kest::rtc::bridge
