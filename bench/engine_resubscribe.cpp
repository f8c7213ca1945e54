// 100 subscribe/unsubscribe cycles of one remote track, as a media server
// drives a subscriber: the offering side publishes a track (on the same section
// after the first time) and removes it again. Reports the time of one
// renegotiation and the number of media sections at the end (no growth: 1).
#include <benchmark/benchmark.h>

#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

void BM_SubscribeUnsubscribeCycles(benchmark::State& state) {
  constexpr int kCycles = 100;
  auto factory = loopback_factory();
  for (auto _ : state) {
    Peer server(factory), subscriber(factory);
    server.connect_to(&subscriber);
    subscriber.connect_to(&server);
    auto source = std::make_shared<VideoTrackSource>();
    FrameGenerator frames(source, 320, 240, 81, 90, 240);
    std::chrono::steady_clock::duration negotiating{};
    auto renegotiate = [&] {
      auto start = std::chrono::steady_clock::now();
      auto error = negotiate(server, subscriber);
      negotiating += std::chrono::steady_clock::now() - start;
      return error;
    };
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      auto sender = server.pc->add_track(factory->create_video_track("camera", source), {"s" + std::to_string(cycle)});
      if (!sender) return state.SkipWithError(sender.error().message().c_str());
      if (auto error = renegotiate()) return state.SkipWithError(error->c_str());
      if (!subscriber.waiter.wait_for([&] { return static_cast<int>(subscriber.tracks.size()) == cycle + 1; }))
        return state.SkipWithError("the track was not announced");
      if (!server.pc->remove_track(*sender)) return state.SkipWithError("remove_track failed");
      if (auto error = renegotiate()) return state.SkipWithError(error->c_str());
    }
    state.SetIterationTime(std::chrono::duration<double>(negotiating).count());
    state.counters["ms_per_renegotiation"] =
        std::chrono::duration<double, std::milli>(negotiating).count() / (2 * kCycles);
    state.counters["sections_at_end"] = static_cast<double>(subscriber.pc->remote_description()->media().size());
  }
}
BENCHMARK(BM_SubscribeUnsubscribeCycles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kest::engine::testing

BENCHMARK_MAIN();
