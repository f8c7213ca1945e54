#pragma once
// The clock and timers of a meeting window (the lobby's 3 s, the frame
// timer's 33 ms and 16 ms, the age of notices, reactions, particles and
// banners), behind one interface that tests replace with a clock they
// advance by hand. UI thread only.

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>

#include "app/meeting/notices.hpp"

namespace kest::meeting {

class MeetingClock {
 public:
  virtual ~MeetingClock() = default;
  virtual Instant now() const = 0;
  // The wall clock; only the particles' generator is seeded from it.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Runs `fire` once after `delay` on the UI thread, unless `context` is gone.
  virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) = 0;

  // The steady and system clocks with Qt's precise timers.
  static std::shared_ptr<MeetingClock> system();
};

}  // namespace kest::meeting
