#pragma once
// One replaceable handler behind its own lock. The engine's threads call the
// handler with the lock held, so replacing it waits for a call in progress
// and a replaced handler never runs again.

#include <functional>
#include <mutex>
#include <tuple>
#include <utility>

namespace kest::rtc {

template <typename... Args>
class HandlerSlot {
 public:
  using Handler = std::function<void(Args...)>;

  void set(Handler handler) {
    Handler previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(handler_, std::move(handler));
  }

  // Calls the handler with what `convert` makes of the event, or drops the
  // event (without converting it) when the slot is empty.
  template <typename Convert>
  void deliver(Convert&& convert) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    std::apply(handler_, std::forward<Convert>(convert)());
  }

 private:
  std::mutex mutex_;
  Handler handler_;  // guarded by mutex_
};

}  // namespace kest::rtc
