// The bandwidth estimate on a link limited to 500 kbit/s and then lifted: the
// time the encoder's rate takes to settle under the limit, the rate it keeps
// there (as a share of the limit, and of the estimate's target), and the time
// it takes to climb back over 800 kbit/s once the limit is lifted.
#include <benchmark/benchmark.h>

#include <regex>

#include "engine/simulated_link.hpp"

namespace kest::engine::testing {
namespace {

// The sending rates the engine's estimate sets, from its log.
class TargetLog final : public LogSink {
 public:
  TargetLog() { logging::add_log_sink(this, LoggingSeverity::Verbose); }
  ~TargetLog() override { logging::remove_log_sink(this); }
  void on_log_message(std::string_view message, LoggingSeverity) override {
    static const std::regex target("sending at ([0-9]+) kbps");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(message.begin(), message.end(), match, target)) return;
    std::lock_guard lock(mutex_);
    targets_.emplace_back(std::chrono::steady_clock::now(), std::stoi(match[1].str()));
  }
  // The mean target set between the two times, or 0.
  double mean_kbps(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    std::lock_guard lock(mutex_);
    double sum = 0;
    int count = 0;
    for (const auto& [time, kbps] : targets_)
      if (time >= from && time <= to) sum += kbps, ++count;
    return count ? sum / count : 0;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> targets_;
};

void BM_SettleUnderALimitedLink(benchmark::State& state) {
  constexpr int kLimit = SimulatedLink::kLimitKbps;
  using Clock = EncodedRate::Clock;
  auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    TargetLog targets;
    NoiseCall call;
    if (auto error = call.start(1'500'000)) return state.SkipWithError(error->c_str());
    auto& rate = *call.rate;
    if (!rate.wait_for(Clock::now(), 1s, rate_over(800), 20s))
      return state.SkipWithError("the open link never carried over 800 kbit/s");

    call.link.limit_kbps(kLimit);
    const auto limited_at = Clock::now();
    if (!rate.wait_for(limited_at, 1s, rate_under(kLimit), 20s))
      return state.SkipWithError("the rate never settled under the limit");
    const double settle = seconds_since(limited_at);
    const auto held_from = Clock::now();
    const auto held = rate.wait_for(held_from, 5s, [](int) { return true; }, 10s);
    if (!held) return state.SkipWithError("no frames under the limit");
    const double target = targets.mean_kbps(held_from, Clock::now());

    call.link.limit_kbps(-1);
    const auto lifted_at = Clock::now();
    if (!rate.wait_for(lifted_at, 1s, rate_over(800), 40s))
      return state.SkipWithError("the rate did not climb back");
    const double recover = seconds_since(lifted_at);

    state.SetIterationTime(settle);
    state.counters["settle_s"] = settle;
    state.counters["held_over_limit"] = *held / static_cast<double>(kLimit);
    state.counters["held_over_target"] = target > 0 ? *held / target : 0;
    state.counters["recover_s"] = recover;
  }
}
BENCHMARK(BM_SettleUnderALimitedLink)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kest::engine::testing

BENCHMARK_MAIN();
