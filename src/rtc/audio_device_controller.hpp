#pragma once
// The audio devices the engine plays and records through: counts, names and
// ids, choosing a device by index or id, playout and recording control, the
// device's own echo cancellation, gain control and noise suppression, and
// whether the real device or the silent synthetic one is used. Every call
// waits for the engine's worker thread; refusals come back as false.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/bridge/audio_device_controller.hpp"
#include "rtc/bridge/peer_connection_factory.hpp"

namespace kest::rtc {

// One device of a listing: `id` chooses it (by the id rule), `name` is for people.
using AudioDevice = bridge::AudioDeviceController::Device;

class AudioDeviceController {
 public:
  explicit AudioDeviceController(std::shared_ptr<bridge::PeerConnectionFactory> factory)
      : factory_(std::move(factory)) {}

  // Every device of the direction in one listing: prefer these to the count
  // and the per-index calls wherever names and ids are paired, since a device
  // added or removed between those calls shifts the positions.
  std::vector<AudioDevice> playout_device_list() const;
  std::vector<AudioDevice> recording_device_list() const;
  std::int16_t playout_devices() const;
  std::int16_t recording_devices() const;
  std::string playout_device_name(std::uint16_t index) const;
  // The sound server's name of the device, or "index:<n>" when it has none.
  std::string playout_device_id(std::uint16_t index) const;
  std::string recording_device_name(std::uint16_t index) const;
  std::string recording_device_id(std::uint16_t index) const;
  bool set_playout_device(std::uint16_t index) const;
  bool set_recording_device(std::uint16_t index) const;
  // By id, else by name; false (nothing changed) when none matches.
  bool set_playout_device_by_id(const std::string& id) const;
  bool set_recording_device_by_id(const std::string& id) const;
  bool init_playout() const;
  bool start_playout() const;
  bool stop_playout() const;
  bool playout_is_initialized() const;
  bool init_recording() const;
  bool start_recording() const;
  bool stop_recording() const;
  bool recording_is_initialized() const;
  bool builtin_aec_available() const;
  bool builtin_agc_available() const;
  bool builtin_ns_available() const;
  bool enable_builtin_aec(bool enable) const;
  bool enable_builtin_agc(bool enable) const;
  bool enable_builtin_ns(bool enable) const;
  // Counts a holder of the real device (opening it for the first).
  bool acquire_platform_adm() const;
  void release_platform_adm() const;
  std::int32_t platform_adm_ref_count() const;
  // Whether playout (recording) uses the real device while it has a holder.
  void set_playout_enabled(bool enabled) const;
  void set_recording_enabled(bool enabled) const;
  // `handler` learns each loss (false) and return (true) of the sound server,
  // on the audio device's own thread, until the answer is dropped.
  std::shared_ptr<void> watch_sound_server(std::function<void(bool available)> handler) const;

 private:
  std::shared_ptr<bridge::AudioDeviceController> controller() const;

  std::shared_ptr<bridge::PeerConnectionFactory> factory_;
};

}  // namespace kest::rtc
