// The typed wrapper's cost per 720p frame against the engine-side bridge
// alone: one iteration pushes a frame into a local video source and takes it
// out of a sink on the source's track, once through the bridge's own
// objects and once through NativeVideoSource and NativeVideoStream. The two
// paths alternate in every iteration, so the ratio comes from one run on one
// machine state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "rtc/peer_connection_factory.hpp"
#include "rtc/video_stream.hpp"

namespace kest::rtc {
namespace {

using Clock = std::chrono::steady_clock;

// The bridge path's consumer: keeps the last frame the engine handed over.
class LastFrame final : public bridge::VideoSinkWrapper {
 public:
  void on_frame(const engine::VideoFrame& frame) override {
    std::lock_guard lock(mutex_);
    frame_ = frame;
  }
  void on_discarded_frame() override {}
  void on_constraints_changed(bridge::VideoTrackSourceConstraints) override {}
  std::optional<engine::VideoFrame> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(frame_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<engine::VideoFrame> frame_;
};

void BM_WrapperOverheadPer720pFrame(benchmark::State& state) {
  PeerConnectionFactory factory;
  // One picture, held by the engine, for both paths.
  const auto picture = bridge::I420Buffer::black(1280, 720);

  // Bridge alone.
  auto bridge_source = std::make_shared<bridge::VideoTrackSource>(VideoResolution{1280, 720}, false);
  auto bridge_track = factory.handle()->create_video_track("bridge", bridge_source->engine_source());
  auto consumer = std::make_unique<LastFrame>();
  auto* last = consumer.get();
  auto sink = std::make_shared<bridge::NativeVideoSink>(std::move(consumer));
  bridge_track->add_sink(sink);
  const auto engine_buffer = picture->to_engine();

  // Typed wrapper.
  NativeVideoSource source({1280, 720}, false);
  NativeVideoStream stream(factory.create_video_track("typed", source), 1);

  Clock::duration bridge_time{};
  Clock::duration typed_time{};
  std::int64_t timestamp = 1;
  for (auto _ : state) {
    auto start = Clock::now();
    engine::VideoFrame frame;
    frame.buffer = engine_buffer;
    frame.timestamp_us = ++timestamp;
    bridge_source->on_captured_frame(frame, {});
    auto through_bridge = last->take();
    bridge_time += Clock::now() - start;

    start = Clock::now();
    VideoFrame typed;
    typed.buffer = std::make_unique<I420Buffer>(picture);
    typed.timestamp_us = ++timestamp;
    source.capture_frame(typed);
    auto through_wrapper = stream.try_next();
    typed_time += Clock::now() - start;

    if (!through_bridge || !through_wrapper) {
      state.SkipWithError("a frame did not come through");
      break;
    }
    benchmark::DoNotOptimize(through_bridge);
    benchmark::DoNotOptimize(through_wrapper);
  }
  bridge_track->remove_sink(sink);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["bridge_us"] = std::chrono::duration<double, std::micro>(bridge_time).count() / iterations;
  state.counters["wrapper_us"] = std::chrono::duration<double, std::micro>(typed_time).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(typed_time) / std::chrono::duration<double>(bridge_time);
}
BENCHMARK(BM_WrapperOverheadPer720pFrame)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kest::rtc

BENCHMARK_MAIN();
