/*
 * Declares a device that answers the whole audio interface while only playout has an effect. init
 * creates a PullTask, whose thread calls pull, and pull asks for sound only while playing_ is set
 * and a callback is registered. The calls that change or read this state are defined in the source
 * file and take mutex_; the methods answered inline are constants that keep nothing they are
 * given.
 */
#pragma once
// An audio device without sound hardware: while playing it asks its audio
// callback for 10 ms of 48 kHz stereo every 10 ms and throws the sound away,
// so the engine's playout path runs at real-time pace with no device open.
// It never records. The pull runs on a thread of its own,
// "SyntheticAudioDevice"; every other call comes from the audio device proxy.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/audio/audio_device_module.hpp"

namespace kest::rtc::bridge {

class SyntheticAudioDevice final : public engine::AudioDeviceModule {
 public:
  // 10 ms at 48 kHz is 48000 / 100 = 480 frames, or 960 samples in stereo. A change of the rate or
  // of the pull interval must change this too.
  static constexpr std::size_t kFramesPerPull = 480;
  static constexpr std::size_t kChannels = 2;
  static constexpr std::uint32_t kSampleRate = 48000;

  SyntheticAudioDevice() = default;
  // Joins the pull thread before the fields go, since that thread uses them.
  ~SyntheticAudioDevice() override;

  int32_t active_audio_layer(AudioLayer* layer) const override;
  int32_t register_audio_callback(engine::AudioTransport* transport) override;
  // Starts the 10 ms pull (once); Terminate ends it and a later Init starts a new one.
  int32_t init() override;
  // Waits for a pull in progress, so it must not be called from the audio callback, which runs on
  // the very thread being joined.
  int32_t terminate() override;
  bool initialized() const override;

  // No device is listed, and the counts below agree with the empty lists.
  std::vector<ListedDevice> playout_device_list() override { return {}; }
  std::vector<ListedDevice> recording_device_list() override { return {}; }
  int16_t playout_devices() override { return 0; }
  int16_t recording_devices() override { return 0; }
  int32_t playout_device_name(uint16_t, char[engine::kAdmMaxDeviceNameSize], char[engine::kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t recording_device_name(uint16_t, char[engine::kAdmMaxDeviceNameSize], char[engine::kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t set_playout_device(uint16_t) override { return 0; }
  int32_t set_playout_device(DefaultDevice) override { return 0; }
  // Choosing by index or by default succeeds without effect, but there is no device name to match
  // here, so this fails with -1.
  int32_t set_playout_device(const std::string&) override { return -1; }
  int32_t set_recording_device(uint16_t) override { return 0; }
  int32_t set_recording_device(DefaultDevice) override { return 0; }
  int32_t set_recording_device(const std::string&) override { return -1; }

  int32_t playout_is_available(bool*) override { return 0; }
  int32_t init_playout() override { return 0; }
  // Stays false even after init_playout returned 0; playing() is the playout state that changes.
  bool playout_is_initialized() const override { return false; }
  int32_t recording_is_available(bool*) override { return 0; }
  int32_t init_recording() override { return 0; }
  bool recording_is_initialized() const override { return false; }

  int32_t start_playout() override;
  int32_t stop_playout() override;
  bool playing() const override;
  int32_t start_recording() override { return 0; }
  int32_t stop_recording() override { return 0; }
  bool recording() const override { return false; }

  int32_t init_speaker() override { return 0; }
  bool speaker_is_initialized() const override { return false; }
  int32_t init_microphone() override { return 0; }
  bool microphone_is_initialized() const override { return false; }

  // The volume and mute queries return 0 without writing through their pointer, so the caller's
  // variable keeps the value it had.
  int32_t speaker_volume_is_available(bool*) override { return 0; }
  int32_t set_speaker_volume(uint32_t) override { return 0; }
  int32_t speaker_volume(uint32_t*) const override { return 0; }
  int32_t max_speaker_volume(uint32_t*) const override { return 0; }
  int32_t min_speaker_volume(uint32_t*) const override { return 0; }
  int32_t microphone_volume_is_available(bool*) override { return 0; }
  int32_t set_microphone_volume(uint32_t) override { return 0; }
  int32_t microphone_volume(uint32_t*) const override { return 0; }
  int32_t max_microphone_volume(uint32_t*) const override { return 0; }
  int32_t min_microphone_volume(uint32_t*) const override { return 0; }
  int32_t speaker_mute_is_available(bool*) override { return 0; }
  int32_t set_speaker_mute(bool) override { return 0; }
  int32_t speaker_mute(bool*) const override { return 0; }
  int32_t microphone_mute_is_available(bool*) override { return 0; }
  int32_t set_microphone_mute(bool) override { return 0; }
  int32_t microphone_mute(bool*) const override { return 0; }

  int32_t stereo_playout_is_available(bool* available) const override;
  int32_t set_stereo_playout(bool) override { return 0; }
  int32_t stereo_playout(bool*) const override { return 0; }
  int32_t stereo_recording_is_available(bool*) const override { return 0; }
  int32_t set_stereo_recording(bool) override { return 0; }
  // Writes true whatever set_stereo_recording was given.
  int32_t stereo_recording(bool* enabled) const override;
  int32_t playout_delay(uint16_t*) const override { return 0; }

  bool built_in_aec_is_available() const override { return false; }
  bool built_in_agc_is_available() const override { return false; }
  bool built_in_ns_is_available() const override { return false; }
  int32_t enable_built_in_aec(bool) override { return 0; }
  int32_t enable_built_in_agc(bool) override { return 0; }
  int32_t enable_built_in_ns(bool) override { return 0; }
  // The observer is not kept: with no devices there are no changes to report.
  int32_t set_observer(engine::AudioDeviceObserver*) override { return 0; }

 private:
  // The repeating pull: a thread that runs `pull` every 10 ms until destroyed.
  class PullTask {
   public:
    // Starts the thread at once; `device` is held by reference and must outlive the task.
    explicit PullTask(SyntheticAudioDevice& device);
    ~PullTask();

   private:
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by this class's own mutex_. The wait checks it under the same lock, so a stop set
    // just before the wait is not missed.
    bool stop_ = false;
    std::thread thread_;
  };

  void pull();

  // Guards the fields below; mutable so that the const queries can lock it.
  mutable std::mutex mutex_;
  std::array<int16_t, kFramesPerPull * kChannels> samples_{};  // reused by every pull
  // Set by init and moved out by terminate under the lock, then destroyed outside it.
  std::unique_ptr<PullTask> task_;
  // Not owned; it must stay alive for as long as it is registered.
  engine::AudioTransport* callback_ = nullptr;
  bool playing_ = false;
  bool initialised_ = false;
};

}  // namespace kest::rtc::bridge
