#pragma once
// A clock for the warp animation that tests move by hand. It stands still
// unless told; sleeping on it either moves it (to run a timeline at once) or
// waits for real without moving it (so a running thread neither spins nor
// ages).

#include <atomic>
#include <chrono>
#include <thread>

#include "app/sign_in/warp_clock.hpp"

namespace kest::sign_in::testing {

class FakeWarpClock final : public WarpClock {
 public:
  enum class Sleep { Advances, Waits };

  explicit FakeWarpClock(Sleep sleep = Sleep::Advances) : sleep_(sleep) {}

  time_point now() const override { return time_point(time_point::duration(now_.load())); }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    ++sleeps_;
    if (sleep_ == Sleep::Advances)
      advance(duration);
    else
      std::this_thread::sleep_for(duration);
  }
  void advance(std::chrono::nanoseconds by) const {
    now_ += std::chrono::duration_cast<time_point::duration>(by).count();
  }
  int sleeps() const { return sleeps_; }

 private:
  Sleep sleep_;
  mutable std::atomic<time_point::rep> now_{
      std::chrono::duration_cast<time_point::duration>(std::chrono::seconds(1000)).count()};
  mutable std::atomic<int> sleeps_{0};
};

}  // namespace kest::sign_in::testing
