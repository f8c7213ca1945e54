#pragma once
// The typed wrapper's entry into the media engine: one factory per process
// (the LiveKit client shares it), with the engine's threads, audio device and
// codec factories. Everything that needs a new engine object goes through
// it. Any thread may call it; objects it made stay usable after the last
// factory handle is gone.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "rtc/audio_device_controller.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/bridge/peer_connection_factory.hpp"
#include "rtc/media_stream_track.hpp"
#include "rtc/peer_connection.hpp"
#include "rtc/rtc_error.hpp"
#include "rtc/rtp_parameters.hpp"
#include "rtc/rtp_transceiver.hpp"
#include "rtc/video_source.hpp"

namespace kest::rtc {

enum class VideoCodec : std::int32_t { VP8 = 0, VP9 = 1, AV1 = 2, H264 = 3, H265 = 4 };

class PeerConnectionFactory {
 public:
  // Routes the engine's log into the program's log (once per process) and
  // makes the engine's factory. The LiveKit client passes zero playout delay
  // off and WARP on.
  explicit PeerConnectionFactory(bool zero_playout_delay = false, bool enable_warp = true);

  // Internal "failed to initialize pc" when the engine refuses.
  std::expected<PeerConnection, RtcError> create_peer_connection(const RtcConfiguration& configuration) const;
  // The label becomes the track's id; the track keeps the source alive.
  RtcVideoTrack create_video_track(std::string_view label, const NativeVideoSource& source) const;
  RtcAudioTrack create_audio_track(std::string_view label, const NativeAudioSource& source) const;
  // A track of the audio device's recording; a null track (whose use stops
  // the process) when the engine can make no source.
  RtcAudioTrack create_device_audio_track(std::string_view label) const;
  RtpCapabilities rtp_sender_capabilities(MediaType media_type) const;
  // The codecs the backend can encode, in the engine's order; names this
  // side does not know are logged and left out.
  std::vector<VideoCodec> video_encoder_codecs(VideoEncoderBackend backend) const;

  AudioDeviceController audio_device_controller() const { return AudioDeviceController(handle_); }

  const std::shared_ptr<bridge::PeerConnectionFactory>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::PeerConnectionFactory> handle_;
};

// "VP8", "VP9", "AV1", "H264", "H265".
std::string_view to_string(VideoCodec codec);

}  // namespace kest::rtc
