#pragma once
// The audio device module: the engine's one road to sound hardware. It
// lists and selects playout and recording devices, plays what its
// AudioTransport gives every 10 ms and hands the transport every 10 ms it
// records. Operations answer 0 for success and a negative value for failure
// unless they say otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_transport.hpp"

namespace kest::engine {

// Size of the name and id buffers of the device-name operations; the texts
// are written zero-terminated and cut to fit.
inline constexpr std::size_t kAdmMaxDeviceNameSize = 128;
inline constexpr std::size_t kAdmMaxGuidSize = 128;

// Told when the system's list of playout or recording devices changes, and
// when the sound server goes away (nothing plays or records meanwhile) and
// comes back. Called on the module's own thread; it must not call back into
// the module.
class AudioDeviceObserver {
 public:
  virtual ~AudioDeviceObserver() = default;
  virtual void on_devices_changed() = 0;
  virtual void on_sound_server(bool available) = 0;
};

class AudioDeviceModule {
 public:
  enum class AudioLayer : int32_t { PlatformDefault = 0, PulseAudio = 1, Dummy = 10 };

  // The system's own choice of device, in place of an index.
  enum class DefaultDevice { Default, Communication };

  struct Stats {
    double synthesized_samples_duration_s = 0;
    uint64_t synthesized_samples_events = 0;
    double total_samples_duration_s = 0;
    double total_playout_delay_s = 0;
    uint64_t total_samples_count = 0;
  };

  virtual ~AudioDeviceModule() = default;

  virtual int32_t active_audio_layer(AudioLayer* layer) const = 0;
  virtual int32_t register_audio_callback(AudioTransport* transport) = 0;

  virtual int32_t init() = 0;
  virtual int32_t terminate() = 0;
  virtual bool initialized() const = 0;

  // One device as a listing shows it, its texts cut as the name operations
  // cut them.
  struct ListedDevice {
    std::string name;
    std::string guid;
    bool operator==(const ListedDevice&) const = default;
  };

  // Device lists: a device's name is for people, its guid is its stable id.
  // The listings read every device at once, so positions, names and guids
  // belong together even while the system's list changes; choosing by guid
  // takes the device that has it when the choice is made.
  virtual std::vector<ListedDevice> playout_device_list() = 0;
  virtual std::vector<ListedDevice> recording_device_list() = 0;
  virtual int16_t playout_devices() = 0;
  virtual int16_t recording_devices() = 0;
  virtual int32_t playout_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t recording_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                        char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t set_playout_device(uint16_t index) = 0;
  virtual int32_t set_playout_device(DefaultDevice device) = 0;
  virtual int32_t set_playout_device(const std::string& guid) = 0;  // -1 when no device has it
  virtual int32_t set_recording_device(uint16_t index) = 0;
  virtual int32_t set_recording_device(DefaultDevice device) = 0;
  virtual int32_t set_recording_device(const std::string& guid) = 0;

  virtual int32_t playout_is_available(bool* available) = 0;
  virtual int32_t init_playout() = 0;
  virtual bool playout_is_initialized() const = 0;
  virtual int32_t recording_is_available(bool* available) = 0;
  virtual int32_t init_recording() = 0;
  virtual bool recording_is_initialized() const = 0;

  virtual int32_t start_playout() = 0;
  virtual int32_t stop_playout() = 0;
  virtual bool playing() const = 0;
  virtual int32_t start_recording() = 0;
  virtual int32_t stop_recording() = 0;
  virtual bool recording() const = 0;

  virtual int32_t init_speaker() = 0;
  virtual bool speaker_is_initialized() const = 0;
  virtual int32_t init_microphone() = 0;
  virtual bool microphone_is_initialized() const = 0;

  virtual int32_t speaker_volume_is_available(bool* available) = 0;
  virtual int32_t set_speaker_volume(uint32_t volume) = 0;
  virtual int32_t speaker_volume(uint32_t* volume) const = 0;
  virtual int32_t max_speaker_volume(uint32_t* max_volume) const = 0;
  virtual int32_t min_speaker_volume(uint32_t* min_volume) const = 0;

  virtual int32_t microphone_volume_is_available(bool* available) = 0;
  virtual int32_t set_microphone_volume(uint32_t volume) = 0;
  virtual int32_t microphone_volume(uint32_t* volume) const = 0;
  virtual int32_t max_microphone_volume(uint32_t* max_volume) const = 0;
  virtual int32_t min_microphone_volume(uint32_t* min_volume) const = 0;

  virtual int32_t speaker_mute_is_available(bool* available) = 0;
  virtual int32_t set_speaker_mute(bool enable) = 0;
  virtual int32_t speaker_mute(bool* enabled) const = 0;

  virtual int32_t microphone_mute_is_available(bool* available) = 0;
  virtual int32_t set_microphone_mute(bool enable) = 0;
  virtual int32_t microphone_mute(bool* enabled) const = 0;

  virtual int32_t stereo_playout_is_available(bool* available) const = 0;
  virtual int32_t set_stereo_playout(bool enable) = 0;
  virtual int32_t stereo_playout(bool* enabled) const = 0;
  virtual int32_t stereo_recording_is_available(bool* available) const = 0;
  virtual int32_t set_stereo_recording(bool enable) = 0;
  virtual int32_t stereo_recording(bool* enabled) const = 0;

  virtual int32_t playout_delay(uint16_t* delay_ms) const = 0;

  // The sound system's own echo cancellation, gain control and noise
  // suppression; a module whose system offers none answers false.
  virtual bool built_in_aec_is_available() const = 0;
  virtual bool built_in_agc_is_available() const = 0;
  virtual bool built_in_ns_is_available() const = 0;
  virtual int32_t enable_built_in_aec(bool enable) = 0;
  virtual int32_t enable_built_in_agc(bool enable) = 0;
  virtual int32_t enable_built_in_ns(bool enable) = 0;

  virtual int32_t set_observer(AudioDeviceObserver* observer) = 0;

  // Answers of a module that keeps no such figures.
  virtual int32_t get_playout_underrun_count() const { return -1; }
  virtual std::optional<Stats> get_stats() const { return std::nullopt; }
  virtual int32_t get_playout_device() const { return -1; }
  virtual int32_t get_recording_device() const { return -1; }
};

// The module of this platform's sound system (PulseAudio, also served by
// PipeWire's pulse server). It connects at init(), which fails (-1, with the
// reason in the log) when no sound server answers.
std::shared_ptr<AudioDeviceModule> create_platform_audio_device_module();

}  // namespace kest::engine
