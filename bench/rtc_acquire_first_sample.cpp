// Acquire-to-first-sample: from acquiring the platform audio device (with
// recording switched on and started) to the first recorded 10 ms block
// reaching a device audio track, against the sound server of the run
// (a null source; run inside scripts/lib/services.sh's services).
#include <benchmark/benchmark.h>

#include "engine/audio/audio_peers.hpp"
#include "rtc/bridge/audio_device_controller.hpp"
#include "rtc/bridge/bridge_peers.hpp"

namespace kest::rtc::bridge::testing {
namespace {

void BM_AcquireToFirstRecordedSample(benchmark::State& state) {
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    auto factory = loopback_factory();
    auto controller = factory->audio_device_controller();
    auto track = factory->create_device_audio_track("microphone");
    engine::testing::AudioCollector recorded;
    track->engine_audio_track()->add_sink(&recorded);
    controller->set_recording_enabled(true);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const bool acquired =
        controller->acquire_platform_adm() && controller->init_recording() && controller->start_recording();
    const bool heard = acquired && recorded.waiter.wait_for([&] { return !recorded.heard.empty(); }, 10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    state.PauseTiming();
    track->engine_audio_track()->remove_sink(&recorded);
    controller->stop_recording();
    controller->release_platform_adm();
    if (!heard) {
      state.SkipWithError("no recorded sound: is the sound server running?");
      return;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    state.ResumeTiming();
  }
  std::ranges::sort(milliseconds);
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["max_ms"] = milliseconds.back();
}
BENCHMARK(BM_AcquireToFirstRecordedSample)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kest::rtc::bridge::testing

BENCHMARK_MAIN();
