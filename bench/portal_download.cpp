// A 1 GB recording saved the portal's way (a free name in the folder, the
// file streamed to disk with progress reported): the peak memory it adds
// (target: under 32 MB above idle) and its speed over loopback.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "app/portal/recording_file.hpp"
#include "peak_memory.hpp"
#include "support/fake_kest_server.hpp"

namespace {

using namespace kest;

constexpr std::uint64_t size = 1000ull * 1000 * 1000;

void BM_SaveRecording1GB(benchmark::State& state) {
  test::FakeKestServer server;
  test::Reply recording;
  recording.content_type = "video/webm";
  recording.filler_bytes = size;
  server.on("GET", "/r/big.webm", recording);
  const api::ApiClient client(server.base(), {{"sid", "s"}});
  test::run_io(client.get_bytes("/r/missing"));  // runtime and connection up before measuring
  const auto folder = std::filesystem::temp_directory_path() / ("kest-bench-portal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  for (auto _ : state) {
    bench::reset_peak();
    const long before = bench::status_kb("VmRSS");
    std::uint64_t reported = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto saved = test::run_io(portal::save_recording(client, "/r/big.webm", folder, "All hands 2026-01-15.webm",
                                                           [&](std::uint64_t received) { reported = received; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = bench::status_kb("VmHWM");
    if (!saved || std::filesystem::file_size(*saved) != size || reported != size)
      state.SkipWithError("download failed");
    state.counters["peak_increase_MB"] = (peak - before) / 1024.0;
    state.counters["peak_over_target"] = (peak - before) / 1024.0 / 32.0;
    state.counters["MB_per_s"] = size / 1e6 / seconds;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveRecording1GB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
