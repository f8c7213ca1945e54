#pragma once
// A meeting clock that moves only when the test says: timers fire in the
// order they fall due as the test advances the time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QPointer>

#include "app/meeting/meeting_clock.hpp"

namespace kest::meeting::testing {

class ManualClock final : public MeetingClock {
 public:
  Instant now() const override { return now_; }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
           (now_ - Instant{}) ;
  }
  void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
    timers_.push_back(Timer{now_ + delay, next_order_++, QPointer<QObject>(context), std::move(fire)});
  }

  // Moves the time on by `span`, firing every timer that falls due on the
  // way at its own instant.
  void advance(std::chrono::milliseconds span) {
    const Instant end = now_ + span;
    while (true) {
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
      });
      if (due == timers_.end() || due->at > end) break;
      Timer timer = std::move(*due);
      timers_.erase(due);
      now_ = std::max(now_, timer.at);
      if (timer.context) timer.fire();
    }
    now_ = end;
  }

  // Timers waiting to fire (tests of the frame timer's period).
  std::vector<std::chrono::milliseconds> pending_delays() const {
    std::vector<std::chrono::milliseconds> delays;
    for (const Timer& timer : timers_)
      delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(timer.at - now_));
    return delays;
  }

 private:
  struct Timer {
    Instant at;
    std::uint64_t order;
    QPointer<QObject> context;
    std::function<void()> fire;
  };
  Instant now_ = Instant{} + std::chrono::hours(1);
  std::uint64_t next_order_ = 0;
  std::vector<Timer> timers_;
};

}  // namespace kest::meeting::testing
