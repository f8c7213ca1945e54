// Time from creating the offer to the first decoded frame of a VP8 loopback call.
#include <benchmark/benchmark.h>

#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

void BM_OfferToFirstDecodedFrame(benchmark::State& state) {
  auto factory = loopback_factory();
  for (auto _ : state) {
    Peer a(factory), b(factory);
    a.connect_to(&b);
    b.connect_to(&a);
    auto source = std::make_shared<VideoTrackSource>();
    a.pc->add_track(factory->create_video_track("camera", source), {"s"});
    FrameGenerator frames(source, 640, 480, 81, 90, 240);
    FrameSink sink;
    // Creating the peers, the track and the generator stays outside the measured time.
    auto start = std::chrono::steady_clock::now();
    if (auto error = negotiate(a, b)) {
      state.SkipWithError(error->c_str());
      return;
    }
    if (!b.waiter.wait_for([&] { return !b.tracks.empty(); })) {
      state.SkipWithError("no remote track");
      return;
    }
    auto remote = std::dynamic_pointer_cast<VideoTrack>(b.tracks[0]->receiver()->track());
    remote->add_or_update_sink(&sink, {});
    bool decoded = sink.wait_frames(1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Removed before the result is checked, so that both outcomes detach the sink: it is a local
    // declared after the peers and is destroyed before them.
    remote->remove_sink(&sink);
    if (!decoded) {
      state.SkipWithError("no frame decoded");
      return;
    }
    // With manual time this is the only duration the benchmark counts, so the setup and teardown
    // of each iteration's fresh peers don't enter the mean of the five.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_OfferToFirstDecodedFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kest::engine::testing

BENCHMARK_MAIN();
