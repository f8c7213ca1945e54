// Packet trailer: one build on the send side plus one find-and-parse on the
// receive side of a typical encoded frame, per iteration.
#include <benchmark/benchmark.h>

#include "rtc/bridge/packet_trailer.hpp"

namespace {

using kest::rtc::bridge::append_trailer;
using kest::rtc::bridge::build_trailer_payload;
using kest::rtc::bridge::find_trailer;

void BM_TrailerBuildAndParse(benchmark::State& state) {
  const std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(0)), 0x5A);
  const std::vector<std::uint8_t> user_data(static_cast<std::size_t>(state.range(1)), 0x33);
  std::vector<std::uint8_t> payload;
  std::uint64_t user_timestamp = 1'700'000'000'000'000;
  for (auto _ : state) {
    payload = frame;
    append_trailer(payload, build_trailer_payload(++user_timestamp, 42, user_data));
    auto record = find_trailer(payload);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrailerBuildAndParse)->Args({1200, 0})->Args({1200, 64})->Args({1200, 232});

}  // namespace

BENCHMARK_MAIN();
