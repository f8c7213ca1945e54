// Bridge overhead: CPU per delivered frame of a 1280x720 30 fps VP8 loopback
// call driven through the bridge's operations, as a ratio to the same call
// driven through the media engine directly, both measured in one run.
#include <benchmark/benchmark.h>

#include "call_pictures.hpp"
#include "engine/test_peer.hpp"
#include "rtc/bridge/bridge_peers.hpp"

namespace kest::rtc::bridge::testing {
namespace {

// The picture size and rate are shared by both calls, so the two sides of the ratio get the same
// load.
constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr auto kDuration = std::chrono::seconds(6);

// Thirty moving pictures, so that the encoder has real work.
auto pictures() { return bench::moving_pictures(kWidth, kHeight, kFps); }

// A default Measure, with zero frames, is how a failed call is reported; ms_per_frame() then gives
// 0 instead of dividing by zero.
struct Measure {
  double cpu_seconds = 0;
  int frames = 0;
  double ms_per_frame() const { return frames ? 1000 * cpu_seconds / frames : 0; }
};

// Feeds the source at 30 fps while measuring, once the first frame has been decoded.
Measure measure(engine::VideoTrackSource& source, engine::testing::FrameSink& sink,
                const std::vector<std::shared_ptr<engine::I420Buffer>>& frames) {
  // This warm-up frame keeps connection setup and the first decode out of both the CPU time and
  // the frame count.
  source.on_frame(engine::VideoFrame{frames[0], engine::time_micros()});
  if (!sink.wait_frames(1)) return {};
  const int before = sink.frames;
  const double cpu = bench::process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < kDuration; ++i) {
    // The pictures repeat once the index passes the end: with 30 of them, i = 30 shows picture 0
    // again.
    source.on_frame(engine::VideoFrame{frames[i % frames.size()], engine::time_micros()});
    // Deadlines count from start, not from the previous frame, so a late frame does not shift the
    // later ones: i = 0 sleeps until 33,333 µs, i = 29 until 1 s.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i + 1) * 1'000'000 / kFps));
  }
  // CPU time is read before the wait below, so waiting for late frames adds nothing to it.
  Measure out{bench::process_cpu_seconds() - cpu, 0};
  // Frames still in flight get up to 2 s to arrive, and two may be missing: with before = 1 the
  // target is 1 + 180 - 2 = 179. A timeout is not an error, as the next line counts what came.
  sink.wait_frames(before + static_cast<int>(kDuration.count() * kFps) - 2, std::chrono::seconds(2));
  out.frames = sink.frames - before;
  return out;
}

Measure engine_call(const std::vector<std::shared_ptr<engine::I420Buffer>>& frames) {
  auto factory = engine::testing::loopback_factory();
  engine::testing::Peer a(factory), b(factory);
  a.connect_to(&b);
  b.connect_to(&a);
  auto source = std::make_shared<engine::VideoTrackSource>();
  a.pc->add_track(factory->create_video_track("camera", source), {"s"});
  // A true result from negotiate ends the call with an empty Measure, as does a remote track that
  // never arrives.
  if (engine::testing::negotiate(a, b) || !b.waiter.wait_for([&] { return !b.tracks.empty(); })) return {};
  auto remote = std::dynamic_pointer_cast<engine::VideoTrack>(b.tracks[0]->receiver()->track());
  engine::testing::FrameSink sink;
  remote->add_or_update_sink(&sink, {});
  auto out = measure(*source, sink, frames);
  // The sink lives on this stack frame, so it must be detached before the return destroys it.
  remote->remove_sink(&sink);
  return out;
}

Measure bridge_call(const std::vector<std::shared_ptr<engine::I420Buffer>>& frames) {
  auto factory = loopback_factory();
  BridgePeer a(*factory), b(*factory);
  a.connect_to(&b);
  b.connect_to(&a);
  auto source = std::make_shared<engine::VideoTrackSource>();
  if (!a.pc->add_transceiver(factory->create_video_track("camera", source), {1, {"s"}, {}})) return {};
  if (negotiate(a, b) || !b.events->waiter.wait_for([&] { return !b.events->tracks.empty(); })) return {};
  // The engine's track is taken out of the bridge's wrapper so that the same sink and measure()
  // serve both calls. The unchecked cast relies on the only track added above being a video one.
  auto remote = std::static_pointer_cast<VideoTrack>(b.events->tracks[0]->receiver()->track())->engine_video_track();
  engine::testing::FrameSink sink;
  remote->add_or_update_sink(&sink, {});
  auto out = measure(*source, sink, frames);
  remote->remove_sink(&sink);
  return out;
}

void BM_BridgeVp8CallCpuPerFrame720p(benchmark::State& state) {
  auto frames = pictures();
  for (auto _ : state) {
    // Alternated, so that a load change of the machine falls on both sides.
    Measure engine_first = engine_call(frames);
    // With the order engine, bridge, bridge, engine, a steady drift cancels out: extra costs of 0,
    // 1, 2 and 3 average 1.5 on each side.
    Measure bridge_first = bridge_call(frames);
    Measure bridge_second = bridge_call(frames);
    Measure engine_second = engine_call(frames);
    // One empty run is enough to give up, since its 0 ms would distort the mean or make the ratio
    // divide by zero.
    if (!engine_first.frames || !engine_second.frames || !bridge_first.frames || !bridge_second.frames) {
      state.SkipWithError("no frames");
      return;
    }
    const double engine_ms = (engine_first.ms_per_frame() + engine_second.ms_per_frame()) / 2;
    const double bridge_ms = (bridge_first.ms_per_frame() + bridge_second.ms_per_frame()) / 2;
    state.counters["engine_cpu_ms_per_frame"] = engine_ms;
    state.counters["bridge_cpu_ms_per_frame"] = bridge_ms;
    state.counters["bridge_to_engine_ratio"] = bridge_ms / engine_ms;
    // The mean frame count is an integer division: 179 + 180 frames give 179, or about 29.8 fps
    // over 6 s.
    state.counters["bridge_fps"] =
        (bridge_first.frames + bridge_second.frames) / 2 / std::chrono::duration<double>(kDuration).count();
  }
}
// One iteration already holds four calls of 6 s each, and another would overwrite the counters.
BENCHMARK(BM_BridgeVp8CallCpuPerFrame720p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kest::rtc::bridge::testing

BENCHMARK_MAIN();
