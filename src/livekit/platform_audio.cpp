#include "livekit/platform_audio.hpp"

#include "livekit/media_factory.hpp"

namespace kest::livekit {

std::expected<PlatformAudio, Error> PlatformAudio::open() { return PlatformAudio(media_factory()); }

LocalAudioTrack PlatformAudio::microphone_track(std::string name) const {
  return LocalAudioTrack(std::move(name), factory_->create_device_audio_track(new_track_cid()));
}

}  // namespace kest::livekit
