#pragma once
// The UI-thread time of repeated pieces of work (a section switch, a
// render), reported as the mean, the worst and the mean's share of a 16 ms
// frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

namespace kest::bench {

class FrameTimes {
 public:
  template <typename Work>
  void time(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst_ms_ = std::max(worst_ms_, ms);
    total_ms_ += ms;
    ++count_;
  }

  // Counters "ms_per_<what>", "worst_ms" and "mean_to_16ms_target".
  void report(benchmark::State& state, const std::string& what) const {
    const double mean_ms = count_ ? total_ms_ / static_cast<double>(count_) : 0;
    state.counters["ms_per_" + what] = mean_ms;
    state.counters["worst_ms"] = worst_ms_;
    state.counters["mean_to_16ms_target"] = mean_ms / 16.0;
  }

 private:
  double total_ms_ = 0;
  double worst_ms_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace kest::bench
