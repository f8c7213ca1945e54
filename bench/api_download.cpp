// A 200 MB download streamed to disk: the peak memory it adds (target: under
// 32 MB) and its speed over loopback.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/api/api_client.hpp"
#include "peak_memory.hpp"
#include "support/fake_kest_server.hpp"

namespace {

using namespace kest;

// The fake server generates a body of 200,000,000 bytes and the client saves it to a temporary
// file. Resident memory just before the download is compared with the process's peak just after
// it. The peak is reset first, so that memory used during set-up is not counted as the download's.
constexpr std::uint64_t size = 200ull * 1000 * 1000;

void BM_Download200MB(benchmark::State& state) {
  test::FakeKestServer server;
  test::Reply recording;
  recording.content_type = "video/webm";
  recording.filler_bytes = size;
  server.on("GET", "/r/big.webm", recording);
  const api::ApiClient client(server.base(), {{"sid", "s"}});
  test::run_io(client.get_bytes("/r/missing"));  // runtime and connection up before measuring
  // The process id keeps benchmarks running side by side from writing to the same file.
  const auto target =
      std::filesystem::temp_directory_path() / ("kest-bench-download-" + std::to_string(::getpid()) + ".webm");

  for (auto _ : state) {
    bench::reset_peak();
    const long before = bench::status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto saved = test::run_io(client.download("/r/big.webm", target));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = bench::status_kb("VmHWM");
    // The size is read only after a successful download, since file_size throws when the file is
    // missing.
    if (!saved || std::filesystem::file_size(target) != size) state.SkipWithError("download failed");
    // Kilobytes over 1024: a rise of 20480 kB reports 20. The speed below uses millions of bytes
    // instead.
    state.counters["peak_increase_MB"] = (peak - before) / 1024.0;
    state.counters["MB_per_s"] = size / 1e6 / seconds;
  }
  std::filesystem::remove(target);
}
BENCHMARK(BM_Download200MB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
