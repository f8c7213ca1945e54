#pragma once
// What the real audio device tells of the sound server, passed on: its device
// changes to the observer the engine set, and each loss and return of the
// server to everyone watching it (the calls that tell their users). Calls
// come on the device's own thread.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_device_module.hpp"

namespace kest::rtc::bridge {

class SoundServerWatch final : public engine::AudioDeviceObserver {
 public:
  using Handler = std::function<void(bool available)>;

  // `handler` is called with false when the sound server goes away and with
  // true when it is back, until the answer is dropped (a call under way when
  // it is dropped may still finish).
  std::shared_ptr<void> watch(Handler handler);
  void forward_to(engine::AudioDeviceObserver* observer);

  void on_devices_changed() override;
  void on_sound_server(bool available) override;

 private:
  std::mutex mutex_;
  engine::AudioDeviceObserver* observer_ = nullptr;   // guarded by mutex_
  std::vector<std::weak_ptr<Handler>> handlers_;     // guarded by mutex_
};

}  // namespace kest::rtc::bridge
