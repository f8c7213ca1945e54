#include "app/settings/devices.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "call/media/camera.hpp"
#include "call/media/camera_v4l2.hpp"
#include "engine/audio/pulse/pulse_audio_device_module.hpp"

namespace kest::settings {
namespace {

using engine::kAdmMaxDeviceNameSize;
using engine::kAdmMaxGuidSize;

// One list of the device module, in its index order; a device without an id
// is named by its index, so that a pick can still find it again.
template <typename Count, typename Name>
std::vector<MediaDevice> audio_list(Count count, Name name_of) {
  std::vector<MediaDevice> devices;
  const int total = count();
  for (int index = 0; index < total; ++index) {
    std::array<char, kAdmMaxDeviceNameSize> name{};
    std::array<char, kAdmMaxGuidSize> guid{};
    if (name_of(static_cast<std::uint16_t>(index), name.data(), guid.data()) != 0) continue;
    std::string id = guid.data();
    if (id.empty()) id = "index:" + std::to_string(index);
    devices.push_back({std::move(id), name.data()});
  }
  return devices;
}

class SystemDevices final : public DeviceSource {
 public:
  Devices list() override {
    Devices devices;
    engine::PulseAudioDeviceModule module;
    if (module.init() == 0) {
      devices.microphones = audio_list([&] { return module.recording_devices(); },
                                       [&](std::uint16_t index, char* name, char* guid) {
                                         return module.recording_device_name(index, name, guid);
                                       });
      devices.speakers = audio_list([&] { return module.playout_devices(); },
                                    [&](std::uint16_t index, char* name, char* guid) {
                                      return module.playout_device_name(index, name, guid);
                                    });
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
