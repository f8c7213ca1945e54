#pragma once
// The cameras, microphones and speakers the settings page offers. Listing
// them talks to the sound server and the camera devices, so it never runs on
// the UI thread: the page hands `DeviceSource::list` to the I/O runtime.

#include <memory>
#include <string>
#include <vector>

namespace kest::settings {

// One device as a picker shows it: `id` is what a pick stores and what a
// meeting opens the device by, `name` what the person reads.
struct MediaDevice {
  std::string id;
  std::string name;
  bool operator==(const MediaDevice&) const = default;
};

struct Devices {
  std::vector<MediaDevice> cameras;
  std::vector<MediaDevice> microphones;
  std::vector<MediaDevice> speakers;
  bool operator==(const Devices&) const = default;
};

// Where the lists come from. Called on an I/O thread; may block.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  virtual Devices list() = 0;
};

// The computer's own devices: PulseAudio's sources and sinks in the sound
// server's order, then the cameras (the synthetic one first when
// KEST_FAKE_CAMERA is "1"). A sound server that cannot be reached gives empty
// microphone and speaker lists.
std::shared_ptr<DeviceSource> system_devices();

}  // namespace kest::settings
