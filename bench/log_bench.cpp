// 8 threads × 100,000 lines into one log file: lines per second, and a check
// that every line came out whole.
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/log/file_logger.hpp"

namespace {

using namespace kest::log;

constexpr int threads = 8;
constexpr int lines_per_thread = 100'000;

// Compares all that follows the first ": " with the message, so a cut line or two run together
// fail. The "::" in the target doesn't match, having no space after it. A file that can't be
// opened counts 0 lines and fails too.
bool every_line_whole(const std::filesystem::path& path, const std::string& message, long expected) {
  std::ifstream in(path);
  long count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos || line.compare(colon + 2, std::string::npos, message) != 0) return false;
  }
  return count == expected;
}

void BM_FileLogger8Threads(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("kest-log-bench-" + std::to_string(::getpid()));
  const std::string message = "a log line of ordinary length, with a number 1234567 in it";
  for (auto _ : state) {
    auto logger = FileLogger::open(path.string(), Level::Info);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < lines_per_thread; ++i) logger->log({Level::Info, "kest_core::bench", message});
      });
    // The threads borrow the logger and message by reference, so they must end before either goes
    // away and before the file is read.
    for (auto& th : pool) th.join();
    state.PauseTiming();
    // Expects one pass's 800,000 lines although each pass reopens the same path, so it relies on
    // open starting with an empty file. The logger is still alive here, so lines must already have
    // reached the file.
    if (!every_line_whole(path, message, long{threads} * lines_per_thread)) state.SkipWithError("torn or missing line");
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * threads * lines_per_thread);
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(threads) * lines_per_thread,
                                                          benchmark::Counter::kIsIterationInvariantRate);
}
// Real time makes the rate count the wall clock; the main thread mostly waits in join, so its CPU
// time would say little.
BENCHMARK(BM_FileLogger8Threads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
