#include "app/settings/devices.hpp"

#include <cstddef>
#include <string>

#include "call/media/camera.hpp"
#include "call/media/camera_v4l2.hpp"
#include "engine/audio/pulse/pulse_audio_device_module.hpp"

namespace kest::settings {
namespace {

// One listing of the device module, in its order, read in one go so that a
// device added or removed meanwhile never pairs one device's name with
// another's id; a device without an id is named by its position, so that a
// pick can still find it again.
std::vector<MediaDevice> audio_list(const std::vector<engine::AudioDeviceModule::ListedDevice>& listed) {
  std::vector<MediaDevice> devices;
  for (std::size_t index = 0; index < listed.size(); ++index)
    devices.push_back({listed[index].guid.empty() ? "index:" + std::to_string(index) : listed[index].guid,
                       listed[index].name});
  return devices;
}

class SystemDevices final : public DeviceSource {
 public:
  Devices list() override {
    Devices devices;
    engine::PulseAudioDeviceModule module;
    if (module.init() == 0) {
      devices.microphones = audio_list(module.recording_device_list());
      devices.speakers = audio_list(module.playout_device_list());
      module.terminate();
    }
    for (auto& camera : call::camera::list_cameras(*call::system_cameras())) {
      devices.cameras.push_back({std::move(camera.id), std::move(camera.name)});
    }
    return devices;
  }
};

}  // namespace

std::shared_ptr<DeviceSource> system_devices() { return std::make_shared<SystemDevices>(); }

}  // namespace kest::settings
