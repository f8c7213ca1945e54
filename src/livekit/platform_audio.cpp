#include "livekit/platform_audio.hpp"

#include "core/log/log.hpp"
#include "livekit/media_factory.hpp"
#include "rtc/audio_device_controller.hpp"

namespace kest::livekit {

namespace {

constexpr std::string_view log_target = "kest::livekit";

}  // namespace

// One hold on the real device; the factory is kept so that the device the
// hold counts on outlives it.
struct PlatformAudio::Hold {
  explicit Hold(std::shared_ptr<rtc::PeerConnectionFactory> factory)
      : factory(std::move(factory)), devices(this->factory->audio_device_controller()) {}
  ~Hold() {
    if (held) devices.release_platform_adm();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  std::shared_ptr<rtc::PeerConnectionFactory> factory;
  rtc::AudioDeviceController devices;
  bool held = false;
};

std::expected<PlatformAudio, Error> PlatformAudio::open() {
  auto hold = std::make_shared<Hold>(media_factory());
  auto& devices = hold->devices;
  if (!devices.acquire_platform_adm()) return std::unexpected(Error{Error::Kind::Audio, "no sound server answers"});
  hold->held = true;
  devices.set_playout_enabled(true);
  devices.set_recording_enabled(true);
  // Already playing (another hold, or a film's sound) is fine: both answer
  // success on a running stream.
  if (!devices.init_playout() || !devices.start_playout())
    return std::unexpected(Error{Error::Kind::Audio, "the speaker could not be opened"});
  return PlatformAudio(std::move(hold));
}

PlatformAudio::Devices PlatformAudio::devices() const {
  const auto& devices = hold_->devices;
  Devices listed;
  for (std::int16_t i = 0, count = devices.playout_devices(); i < count; ++i) {
    auto name = devices.playout_device_name(static_cast<std::uint16_t>(i));
    if (!name.empty()) listed.speakers.push_back({devices.playout_device_id(static_cast<std::uint16_t>(i)), std::move(name)});
  }
  for (std::int16_t i = 0, count = devices.recording_devices(); i < count; ++i) {
    auto name = devices.recording_device_name(static_cast<std::uint16_t>(i));
    if (!name.empty())
      listed.microphones.push_back({devices.recording_device_id(static_cast<std::uint16_t>(i)), std::move(name)});
  }
  return listed;
}

std::expected<void, Error> PlatformAudio::choose_speaker(const std::string& id) const {
  if (hold_->devices.set_playout_device_by_id(id)) return {};
  return std::unexpected(Error{Error::Kind::Audio, "there is no speaker " + id});
}

std::expected<void, Error> PlatformAudio::choose_microphone(const std::string& id) const {
  if (hold_->devices.set_recording_device_by_id(id)) return {};
  return std::unexpected(Error{Error::Kind::Audio, "there is no microphone " + id});
}

LocalAudioTrack PlatformAudio::microphone_track(std::string name) const {
  LocalAudioTrack track(std::move(name), hold_->factory->create_device_audio_track(new_track_cid()));
  const auto& devices = hold_->devices;
  if (!devices.init_recording() || !devices.start_recording())
    log::warn(log_target, "the microphone could not be opened; the track \"{}\" carries silence", track.name());
  return track;
}

}  // namespace kest::livekit
