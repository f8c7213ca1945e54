/*
 * Passes audio device calls straight on to the engine-side controller. The object keeps only the
 * factory: each method fetches the controller through controller(), makes one call on it and hands
 * back the answer unchanged. Device choice and playout or recording state therefore live on the
 * engine's side, which is why even the setters are const, and wrappers built on the same factory
 * don't hold differing copies of that state.
 */
#include "rtc/audio_device_controller.hpp"

#include "rtc/handle.hpp"

namespace kest::rtc {

// The process's one engine-side controller, asked of the factory for each call.
std::shared_ptr<bridge::AudioDeviceController> AudioDeviceController::controller() const {
  // The shared pointer is returned by value, so in the one-line methods below the temporary keeps
  // the controller alive until the forwarded call has returned.
  auto held = take(factory_).audio_device_controller();
  take(held);
  return held;
}

std::vector<AudioDevice> AudioDeviceController::playout_device_list() const { return controller()->playout_device_list(); }
std::vector<AudioDevice> AudioDeviceController::recording_device_list() const { return controller()->recording_device_list(); }
// The count is signed while the per-index calls take an unsigned index. A caller should rule out a
// negative count before converting it, as -1 would become 65535.
std::int16_t AudioDeviceController::playout_devices() const { return controller()->playout_devices(); }
std::int16_t AudioDeviceController::recording_devices() const { return controller()->recording_devices(); }
std::string AudioDeviceController::playout_device_name(std::uint16_t index) const { return controller()->playout_device_name(index); }
std::string AudioDeviceController::playout_device_id(std::uint16_t index) const { return controller()->playout_device_id(index); }
std::string AudioDeviceController::recording_device_name(std::uint16_t index) const { return controller()->recording_device_name(index); }
std::string AudioDeviceController::recording_device_id(std::uint16_t index) const { return controller()->recording_device_id(index); }
bool AudioDeviceController::set_playout_device(std::uint16_t index) const { return controller()->set_playout_device(index); }
bool AudioDeviceController::set_recording_device(std::uint16_t index) const { return controller()->set_recording_device(index); }
bool AudioDeviceController::set_playout_device_by_id(const std::string& id) const { return controller()->set_playout_device_by_id(id); }
bool AudioDeviceController::set_recording_device_by_id(const std::string& id) const { return controller()->set_recording_device_by_id(id); }
bool AudioDeviceController::init_playout() const { return controller()->init_playout(); }
// The order of init and start isn't checked here; the call goes to the engine either way, and its
// answer is the result.
bool AudioDeviceController::start_playout() const { return controller()->start_playout(); }
bool AudioDeviceController::stop_playout() const { return controller()->stop_playout(); }
bool AudioDeviceController::init_recording() const { return controller()->init_recording(); }
bool AudioDeviceController::start_recording() const { return controller()->start_recording(); }
bool AudioDeviceController::stop_recording() const { return controller()->stop_recording(); }
bool AudioDeviceController::builtin_aec_available() const { return controller()->builtin_aec_available(); }
bool AudioDeviceController::builtin_agc_available() const { return controller()->builtin_agc_available(); }
bool AudioDeviceController::builtin_ns_available() const { return controller()->builtin_ns_available(); }
// Forwarded without asking builtin_aec_available() first, so callers that care about the
// difference between missing and refused must ask themselves. The gain control and noise
// suppression switches work alike.
bool AudioDeviceController::enable_builtin_aec(bool enable) const { return controller()->enable_builtin_aec(enable); }
bool AudioDeviceController::enable_builtin_agc(bool enable) const { return controller()->enable_builtin_agc(enable); }
bool AudioDeviceController::enable_builtin_ns(bool enable) const { return controller()->enable_builtin_ns(enable); }
bool AudioDeviceController::acquire_platform_adm() const { return controller()->acquire_platform_adm(); }
void AudioDeviceController::release_platform_adm() const { return controller()->release_platform_adm(); }
std::int32_t AudioDeviceController::platform_adm_ref_count() const { return controller()->platform_adm_ref_count(); }
void AudioDeviceController::set_playout_enabled(bool enabled) const { return controller()->set_playout_enabled(enabled); }
void AudioDeviceController::set_recording_enabled(bool enabled) const { return controller()->set_recording_enabled(enabled); }
std::shared_ptr<void> AudioDeviceController::watch_sound_server(std::function<void(bool available)> handler) const {
  // The caller must keep the returned pointer for as long as it wants news; ignoring the result
  // ends the watch at once.
  return controller()->watch_sound_server(std::move(handler));
}
bool AudioDeviceController::playout_is_initialized() const { return controller()->playout_is_initialised(); }
bool AudioDeviceController::recording_is_initialized() const { return controller()->recording_is_initialised(); }

}  // namespace kest::rtc
