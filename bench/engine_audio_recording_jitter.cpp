// (b) Jitter of the 10 ms recording delivery of the PulseAudio module while
// every core is kept busy by two spinning threads: the time between two deliveries minus 10 ms, as
// p50 and p99 over 5 s of recording from the test run's null source.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/pulse/pulse_audio_device_module.hpp"

namespace {

using namespace std::chrono;
using kest::engine::PulseAudioDeviceModule;

// The module's recording callback stamps the arrival of each block while spinning threads load the
// processor, and the benchmark thread sleeps until 500 stamps are in or time runs out. Recording
// and load are then stopped, and only after that are the gaps between neighbouring stamps turned
// into jitter. 500 blocks of 10 ms make the 5 seconds.
constexpr int kBlocks = 500;

class Clock final : public kest::engine::AudioTransport {
 public:
  int32_t recorded_data_is_available(const void*, std::size_t, std::size_t, std::size_t, uint32_t, uint32_t, int32_t,
                                     uint32_t, bool, uint32_t& new_mic_level) override {
    new_mic_level = 0;
    std::lock_guard lock(mutex);
    // Stops at kBlocks, so the list stays within the capacity reserved before recording and never
    // reallocates during a delivery.
    if (arrivals.size() < kBlocks) arrivals.push_back(steady_clock::now());
    // Later deliveries notify again, which is harmless because the waiter checks the count itself.
    if (arrivals.size() == kBlocks) done.notify_all();
    return 0;
  }
  int32_t need_more_play_data(std::size_t, std::size_t, std::size_t, uint32_t, void*, std::size_t& samples_out,
                              int64_t*, int64_t*) override {
    samples_out = 0;
    return 0;
  }
  std::mutex mutex;
  std::condition_variable done;
  std::vector<steady_clock::time_point> arrivals;
};

void BM_RecordingJitterUnderLoad(benchmark::State& state) {
  for (auto _ : state) {
    PulseAudioDeviceModule module;
    if (module.init() != 0) {
      state.SkipWithError("no sound server at PULSE_SERVER");
      return;
    }
    for (uint16_t i = 0; i < module.recording_devices(); ++i) {
      char name[kest::engine::kAdmMaxDeviceNameSize] = {};
      char guid[kest::engine::kAdmMaxGuidSize] = {};
      // The source is picked by its identifier, not its display name. If none matches, no device
      // is set here.
      if (module.recording_device_name(i, name, guid) == 0 && std::strcmp(guid, "kest_null_source") == 0)
        module.set_recording_device(i);
    }
    std::atomic<bool> loading{true};
    std::vector<std::thread> load;
    // With argument 2 on 8 cores this starts 16 threads; argument 0 starts none.
    // hardware_concurrency() may return 0, hence the minimum of one.
    for (unsigned i = 0; i < static_cast<unsigned>(state.range(0)) * std::max(1u, std::thread::hardware_concurrency());
         ++i)
      load.emplace_back([&] {
        // volatile keeps the compiler from dropping a calculation whose result nobody uses.
        volatile double x = 1;
        while (loading.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
      });
    Clock clock;
    clock.arrivals.reserve(kBlocks);
    module.register_audio_callback(&clock);
    module.init_recording();
    module.start_recording();
    {
      std::unique_lock lock(clock.mutex);
      // The condition is tested before sleeping, so blocks that arrived earlier are not missed.
      // After 30 seconds it goes on with what it has.
      clock.done.wait_for(lock, seconds(30), [&] { return clock.arrivals.size() >= kBlocks; });
    }
    module.stop_recording();
    // The module outlives the clock, so its pointer is cleared before the clock goes out of scope.
    module.register_audio_callback(nullptr);
    loading = false;
    for (auto& thread : load) thread.join();

    std::vector<double> jitter_ms;
    // 500 arrivals give 499 gaps. Early and late count alike: gaps of 8 ms and 12 ms both become
    // 2.
    for (std::size_t i = 1; i < clock.arrivals.size(); ++i)
      jitter_ms.push_back(
          std::abs(duration<double, std::milli>(clock.arrivals[i] - clock.arrivals[i - 1]).count() - 10));
    if (jitter_ms.size() < 100) {
      state.SkipWithError("too few deliveries");
      return;
    }
    std::sort(jitter_ms.begin(), jitter_ms.end());
    state.counters["blocks"] = static_cast<double>(clock.arrivals.size());
    state.counters["jitter_p50_ms"] = jitter_ms[jitter_ms.size() / 2];
    // For 499 values, 499 * 99 / 100 is 494 in whole numbers, leaving four larger ones above it.
    state.counters["jitter_p99_ms"] = jitter_ms[jitter_ms.size() * 99 / 100];
    state.counters["jitter_max_ms"] = jitter_ms.back();
  }
}
// Argument: busy threads per core (0: an idle machine, for comparison).
BENCHMARK(BM_RecordingJitterUnderLoad)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
