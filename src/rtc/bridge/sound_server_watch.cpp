/*
 * Passes sound-server events to one observer with the mutex held, and to any number of weakly held
 * watchers once it is released. The observer must not call back into this object, as the mutex is
 * not recursive.
 */
#include "rtc/bridge/sound_server_watch.hpp"

namespace kest::rtc::bridge {

std::shared_ptr<void> SoundServerWatch::watch(Handler handler) {
  auto kept = std::make_shared<Handler>(std::move(handler));
  std::lock_guard lock(mutex_);
  // Ended watches are cleared here, so the list shrinks only when another watch starts.
  std::erase_if(handlers_, [](const auto& weak) { return weak.expired(); });
  handlers_.push_back(kept);
  return kept;
}

void SoundServerWatch::forward_to(engine::AudioDeviceObserver* observer) {
  std::lock_guard lock(mutex_);
  observer_ = observer;
}

void SoundServerWatch::on_devices_changed() {
  std::lock_guard lock(mutex_);
  if (observer_) observer_->on_devices_changed();
}

void SoundServerWatch::on_sound_server(bool available) {
  std::vector<std::shared_ptr<Handler>> live;
  {
    std::lock_guard lock(mutex_);
    if (observer_) observer_->on_sound_server(available);
    for (const auto& weak : handlers_)
      if (auto handler = weak.lock()) live.push_back(std::move(handler));
  }
  // Outside the lock: a handler may start or end a watch.
  for (const auto& handler : live) (*handler)(available);
}

}  // namespace kest::rtc::bridge
