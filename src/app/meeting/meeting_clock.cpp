/*
 * Implements the clock interface on the standard clocks and single-shot Qt timers.
 */
#include "app/meeting/meeting_clock.hpp"

#include <QTimer>

namespace kest::meeting {
namespace {

class SystemClock final : public MeetingClock {
 public:
  // Steady time never runs backwards, so ages stay correct when the system time is changed.
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
    // Qt's coarse timers may be off by 5 %; precise ones aim at the millisecond.
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<MeetingClock> MeetingClock::system() { return std::make_shared<SystemClock>(); }

}  // namespace kest::meeting
