#pragma once
// The clock of the sign-in page's warp animation: a monotonic reading and a
// sleep. Tests replace it to run the animation's timeline without waiting.

#include <chrono>
#include <memory>

namespace kest::sign_in {

class WarpClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~WarpClock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;

  // The steady clock and a real sleep; shared by every caller.
  static std::shared_ptr<const WarpClock> system();
};

// Seconds from `start` to `now` in single precision (whole seconds plus
// nanoseconds / 1e9); 0 when `now` is earlier than `start`.
float seconds_since(WarpClock::time_point start, WarpClock::time_point now);

}  // namespace kest::sign_in
