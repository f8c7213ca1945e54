#pragma once
// The one way the program reaches the audio devices: counts, names and ids
// of the playout and recording devices, selection by index or id, playout
// and recording control, the sound system's own effects, and acquiring the
// real device. Every answer comes from the audio device proxy at the time of
// the call; each call waits for the engine's worker thread. No failure is
// thrown or logged: it shows as false, an empty text, a zero count or the
// fallback id.
//
// A device's id is the sound server's device name ("kest_null_sink"), or
// "index:<n>" for a device that has none.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_device_module.hpp"

namespace kest::rtc::bridge {

class AdmProxy;
class RtcRuntime;

class AudioDeviceController {
 public:
  static constexpr const char* type_name = "AudioDeviceController";

  AudioDeviceController(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<AdmProxy> device)
      : runtime_(std::move(runtime)), device_(std::move(device)) {}

  // One device of a listing: its id (as above) and its name.
  struct Device {
    std::string id;
    std::string name;
    bool operator==(const Device&) const = default;
  };
  // Every device of the direction read in one go, in the module's order: each
  // name stands beside its own id even while other programs add or remove
  // devices, which reading the count, names and ids one call at a time cannot
  // promise.
  std::vector<Device> playout_device_list() const;
  std::vector<Device> recording_device_list() const;

  std::int16_t playout_devices() const;
  std::int16_t recording_devices() const;
  std::string playout_device_name(std::uint16_t index) const;
  std::string playout_device_id(std::uint16_t index) const;
  std::string recording_device_name(std::uint16_t index) const;
  std::string recording_device_id(std::uint16_t index) const;
  bool set_playout_device(std::uint16_t index);
  bool set_recording_device(std::uint16_t index);
  bool set_playout_device_by_id(const std::string& id);
  bool set_recording_device_by_id(const std::string& id);

  bool init_playout();
  bool start_playout();
  bool stop_playout();
  bool playout_is_initialised() const;
  bool init_recording();
  bool start_recording();
  bool stop_recording();
  bool recording_is_initialised() const;

  bool builtin_aec_available() const;
  bool builtin_agc_available() const;
  bool builtin_ns_available() const;
  bool enable_builtin_aec(bool enable);
  bool enable_builtin_agc(bool enable);
  bool enable_builtin_ns(bool enable);

  bool acquire_platform_adm();
  void release_platform_adm();
  std::int32_t platform_adm_ref_count() const;
  void set_playout_enabled(bool enabled);
  void set_recording_enabled(bool enabled);
  // `handler` learns each loss (false) and return (true) of the sound server,
  // on the audio device's thread, until the answer is dropped.
  std::shared_ptr<void> watch_sound_server(std::function<void(bool available)> handler);

 private:
  enum class Direction { Playout, Recording };
  struct Named {
    std::int32_t code;
    std::string name;
    std::string unique_id;
  };

  Named device_name(Direction direction, std::uint16_t index) const;
  std::string device_id(Direction direction, std::uint16_t index) const;
  std::vector<engine::AudioDeviceModule::ListedDevice> listing(Direction direction) const;
  std::vector<Device> device_list(Direction direction) const;
  bool select_by_id(Direction direction, const std::string& id);
  bool select(Direction direction, std::uint16_t index);
  bool select(Direction direction, const std::string& unique_id);
  std::int16_t count(Direction direction) const;

  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<AdmProxy> device_;
};

}  // namespace kest::rtc::bridge
