/*
 * Supplies the real clock, one shared instance created on first use, and the conversion of a time
 * span to float seconds.
 */
#include "app/sign_in/warp_clock.hpp"

#include <thread>

namespace kest::sign_in {
namespace {

class SystemClock final : public WarpClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<const WarpClock> WarpClock::system() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

float seconds_since(WarpClock::time_point start, WarpClock::time_point now) {
  if (now < start) return 0.0f;
  const auto elapsed = now - start;
  // Whole seconds are split off so that only the fraction is divided: 2.25 s becomes 2 +
  // 250,000,000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

}  // namespace kest::sign_in
