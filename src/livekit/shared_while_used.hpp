#pragma once
// One object of type T that every user shares: made by the first user that
// finds none, gone with the last handle. The slot is never destroyed, as a
// session's teardown may still reach it while the program ends.

#include <memory>
#include <mutex>

namespace kest::livekit {

template <class T, class Make>
std::shared_ptr<T> shared_while_used(Make make) {
  struct Slot {
    std::mutex mutex;
    std::weak_ptr<T> current;
  };
  static auto& slot = *new Slot;
  std::lock_guard lock(slot.mutex);
  auto object = slot.current.lock();
  if (!object) {
    object = make();
    slot.current = object;
  }
  return object;
}

}  // namespace kest::livekit
