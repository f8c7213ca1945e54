#pragma once
// The platform audio layer: the computer's microphone and speakers through
// the media engine's audio device. Opening it makes sure the engine and its
// audio device exist; a track made from it carries what the device records.

#include <expected>
#include <memory>
#include <string>

#include "livekit/error.hpp"
#include "livekit/local_track.hpp"
#include "rtc/peer_connection_factory.hpp"

namespace kest::livekit {

class PlatformAudio {
 public:
  // Fails when the engine has no audio device to record from.
  static std::expected<PlatformAudio, Error> open();

  // A new track over the microphone, named `name` in the session.
  LocalAudioTrack microphone_track(std::string name) const;

 private:
  explicit PlatformAudio(std::shared_ptr<rtc::PeerConnectionFactory> factory) : factory_(std::move(factory)) {}
  std::shared_ptr<rtc::PeerConnectionFactory> factory_;
};

}  // namespace kest::livekit
