#pragma once
// The audio device module the engine is given. It always plays into a
// synthetic device, so the engine's audio path runs without sound hardware,
// and plays and records on the computer's real device (PulseAudio) only
// while some holder has acquired it and the matching switch is on. What the
// engine sets (callback, chosen devices, stereo switches) is remembered and
// replayed onto the real device when it is made. The real device reports to
// the proxy's sound-server watch, which passes device changes on to the
// engine's observer and the sound server's loss and return to its watchers.
//
// Every operation runs on the engine's worker thread: called there it runs
// at once, from any other thread the caller waits for it. The proxy's own
// state is therefore touched on the worker thread only, without a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/audio/audio_device_module.hpp"
#include "engine/thread.hpp"
#include "rtc/bridge/sound_server_watch.hpp"
#include "rtc/bridge/synthetic_audio_device.hpp"

namespace kest::rtc::bridge {

class AdmProxy final : public engine::AudioDeviceModule {
 public:
  // Made on the worker thread (the factory does so).
  explicit AdmProxy(engine::Thread* worker_thread);
  ~AdmProxy() override;

  // Makes the real device on first use and counts a holder; false when it
  // cannot be made (the count is unchanged).
  bool acquire_platform_adm();
  void release_platform_adm();
  int32_t platform_ref_count() const;
  void set_playout_enabled(bool enabled);
  void set_recording_enabled(bool enabled);
  // Tells `handler` each loss (false) and return (true) of the real device's
  // sound server, until the answer is dropped; on the device's own thread.
  std::shared_ptr<void> watch_sound_server(SoundServerWatch::Handler handler) {
    return sound_watch_->watch(std::move(handler));
  }

  int32_t active_audio_layer(AudioLayer* layer) const override;
  int32_t register_audio_callback(engine::AudioTransport* transport) override;
  int32_t init() override { return 0; }
  int32_t terminate() override;
  bool initialized() const override;

  std::vector<ListedDevice> playout_device_list() override;
  std::vector<ListedDevice> recording_device_list() override;
  int16_t playout_devices() override;
  int16_t recording_devices() override;
  int32_t playout_device_name(uint16_t index, char name[engine::kAdmMaxDeviceNameSize],
                              char guid[engine::kAdmMaxGuidSize]) override;
  int32_t recording_device_name(uint16_t index, char name[engine::kAdmMaxDeviceNameSize],
                                char guid[engine::kAdmMaxGuidSize]) override;
  int32_t set_playout_device(uint16_t index) override;
  int32_t set_playout_device(DefaultDevice device) override;
  int32_t set_playout_device(const std::string& guid) override;
  int32_t set_recording_device(uint16_t index) override;
  int32_t set_recording_device(DefaultDevice device) override;
  int32_t set_recording_device(const std::string& guid) override;

  int32_t playout_is_available(bool* available) override;
  int32_t init_playout() override;
  bool playout_is_initialized() const override;
  int32_t recording_is_available(bool* available) override;
  int32_t init_recording() override;
  bool recording_is_initialized() const override;

  int32_t start_playout() override;
  int32_t stop_playout() override;
  bool playing() const override;
  int32_t start_recording() override;
  int32_t stop_recording() override;
  bool recording() const override;

  int32_t init_speaker() override;
  bool speaker_is_initialized() const override;
  int32_t init_microphone() override;
  bool microphone_is_initialized() const override;

  int32_t speaker_volume_is_available(bool* available) override;
  int32_t set_speaker_volume(uint32_t volume) override;
  int32_t speaker_volume(uint32_t* volume) const override;
  int32_t max_speaker_volume(uint32_t* max_volume) const override;
  int32_t min_speaker_volume(uint32_t* min_volume) const override;
  int32_t microphone_volume_is_available(bool* available) override;
  int32_t set_microphone_volume(uint32_t volume) override;
  int32_t microphone_volume(uint32_t* volume) const override;
  int32_t max_microphone_volume(uint32_t* max_volume) const override;
  int32_t min_microphone_volume(uint32_t* min_volume) const override;
  int32_t speaker_mute_is_available(bool* available) override;
  int32_t set_speaker_mute(bool enable) override;
  int32_t speaker_mute(bool* enabled) const override;
  int32_t microphone_mute_is_available(bool* available) override;
  int32_t set_microphone_mute(bool enable) override;
  int32_t microphone_mute(bool* enabled) const override;

  int32_t stereo_playout_is_available(bool* available) const override;
  int32_t set_stereo_playout(bool enable) override;
  int32_t stereo_playout(bool* enabled) const override;
  int32_t stereo_recording_is_available(bool* available) const override;
  int32_t set_stereo_recording(bool enable) override;
  int32_t stereo_recording(bool* enabled) const override;
  int32_t playout_delay(uint16_t* delay_ms) const override;

  bool built_in_aec_is_available() const override;
  bool built_in_agc_is_available() const override;
  bool built_in_ns_is_available() const override;
  int32_t enable_built_in_aec(bool enable) override;
  int32_t enable_built_in_agc(bool enable) override;
  int32_t enable_built_in_ns(bool enable) override;
  int32_t set_observer(engine::AudioDeviceObserver* observer) override;

 private:
  using DeviceChoice = std::variant<uint16_t, DefaultDevice, std::string>;

  template <typename F>
  auto on_worker(F&& f) const {
    return worker_->blocking_call(std::forward<F>(f));
  }
  // The real device's answer when it exists, else `fallback`.
  template <typename F, typename R>
  R forwarded(F&& call, R fallback) const {
    return on_worker([&]() -> R { return platform_ ? call(*platform_) : fallback; });
  }

  // An availability question: the real device's answer, else `fallback`
  // written and 0.
  template <typename F>
  int32_t availability(bool* available, bool fallback, F&& call) const {
    return on_worker([&] {
      if (platform_) return call(*platform_);
      *available = fallback;
      return 0;
    });
  }

  bool ensure_platform_adm();
  bool platform_playout_active() const;
  bool platform_recording_active() const;
  engine::AudioDeviceModule* playout_target() const;
  void route_playout();
  void route_recording();

  engine::Thread* worker_;
  std::shared_ptr<SyntheticAudioDevice> synthetic_;
  // The real device's observer, so it outlives the device.
  const std::shared_ptr<SoundServerWatch> sound_watch_ = std::make_shared<SoundServerWatch>();
  std::shared_ptr<engine::AudioDeviceModule> platform_;
  int32_t ref_count_ = 0;
  engine::AudioTransport* callback_ = nullptr;
  bool playout_requested_ = false;
  bool recording_requested_ = false;
  bool recording_enabled_ = false;
  bool playout_enabled_ = false;
  std::optional<DeviceChoice> playout_device_;
  std::optional<DeviceChoice> recording_device_;
  std::optional<bool> stereo_playout_;
  std::optional<bool> stereo_recording_;
};

}  // namespace kest::rtc::bridge
