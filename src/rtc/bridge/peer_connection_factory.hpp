#pragma once
// The engine side's entry: one engine peer connection factory with the
// program's substitutes for the engine's defaults (its own runtime's threads,
// the audio device proxy over a synthetic device, the process-wide playout
// mixer, the program's video encoder and decoder factories, the field trials
// of its two switches). It makes peer connections, tracks and capability
// lists and hands out the audio device controller. Its operations may be
// called from any thread at once; the objects it hands out may outlive it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_track.hpp"
#include "engine/peer_connection_factory.hpp"
#include "engine/video_source.hpp"
#include "rtc/bridge/encoder_backend.hpp"
#include "rtc/bridge/peer_connection.hpp"
#include "rtc/bridge/records.hpp"

namespace kest::engine {
class AudioBranchFactory;
}

namespace kest::rtc::bridge {

class AdmProxy;
class AudioDeviceController;
class AudioTrack;
class RtcRuntime;
class VideoEncoderFactory;
class VideoTrack;

class PeerConnectionFactory {
 public:
  static constexpr const char* type_name = "PeerConnectionFactory";

  // The typed side makes one per process, with zero playout delay off and
  // WARP on. The engine refusing its factory is logged ("Failed to create
  // PeerConnectionFactory"); such a factory answers every request with an
  // error value or an empty result.
  static std::shared_ptr<PeerConnectionFactory> create(bool zero_playout_delay, bool enable_warp);
  ~PeerConnectionFactory();
  PeerConnectionFactory(const PeerConnectionFactory&) = delete;
  PeerConnectionFactory& operator=(const PeerConnectionFactory&) = delete;

  // An INTERNAL_ERROR "failed to initialize pc" when the engine refuses.
  std::expected<std::shared_ptr<PeerConnection>, RtcError> new_peer_connection(
      const RtcConfiguration& configuration, std::unique_ptr<PeerConnectionObserverWrapper> observer);
  std::shared_ptr<AudioTrack> create_audio_track(const std::string& label,
                                                 std::shared_ptr<engine::AudioSourceInterface> source);
  // A track of the audio device's recording, with echo cancellation, gain
  // control and noise suppression asked for; null when no source can be made.
  std::shared_ptr<AudioTrack> create_device_audio_track(const std::string& label);
  std::shared_ptr<VideoTrack> create_video_track(const std::string& label,
                                                 std::shared_ptr<engine::VideoTrackSource> source);
  // 0 audio, 1 video.
  RtpCapabilities rtp_sender_capabilities(std::int32_t media_type) const;
  std::vector<std::string> video_encoder_codecs(VideoEncoderBackend backend) const;
  std::shared_ptr<AudioDeviceController> audio_device_controller() const { return audio_device_; }

  const std::shared_ptr<RtcRuntime>& runtime() const { return runtime_; }

 private:
  PeerConnectionFactory() = default;

  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<AdmProxy> audio_device_module_;
  std::shared_ptr<AudioDeviceController> audio_device_;
  std::shared_ptr<engine::PeerConnectionFactory> peer_factory_;
  VideoEncoderFactory* video_encoder_factory_ = nullptr;  // owned by peer_factory_
  std::shared_ptr<engine::AudioBranchFactory> audio_branches_;
};

}  // namespace kest::rtc::bridge
