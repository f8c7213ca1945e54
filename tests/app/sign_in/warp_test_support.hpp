#pragma once
// Test support for the warp animation: a clock that tests move by hand, and
// whether a "kest-warp" thread runs in this process.
//
// The clock It stands still
// unless told; sleeping on it either moves it (to run a timeline at once) or
// waits for real without moving it (so a running thread neither spins nor
// ages).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

// Whether a thread named "kest-warp" runs in this process.
inline bool warp_thread_running() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kest-warp") return true;
  }
  return false;
}

}  // namespace kest::sign_in::testing
