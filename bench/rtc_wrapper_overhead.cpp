// The typed wrapper's cost per 720p frame against the engine-side bridge
// alone: a frame is pushed into a local video source and taken out of a sink
// on the source's track, once through the bridge's own objects and once
// through NativeVideoSource and NativeVideoStream. Both paths do the same
// work per frame: the caller makes a frame of a picture held by the engine,
// the source hands it to one sink, the sink keeps it under a lock until the
// reader takes it. The paths run in alternating batches of frames, timed
// per batch: "ratio" compares each path's fastest batch (its cost when
// nothing else on the machine got in the way), "ratio_median" their median
// batches; both come from one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rtc/peer_connection_factory.hpp"
#include "rtc/video_stream.hpp"

namespace kest::rtc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerBatch = 200;
constexpr int kBatches = 300;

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

// Microseconds per frame in the fastest and in the median batch.
std::pair<double, double> us_per_frame(std::vector<Clock::duration>& batches) {
  std::ranges::sort(batches);
  const auto per_frame = [](Clock::duration batch) {
    return std::chrono::duration<double, std::micro>(batch).count() / kFramesPerBatch;
  };
  return {per_frame(batches.front()), per_frame(batches[batches.size() / 2])};
}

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
  const auto engine_buffer = picture.to_engine();

  // Typed wrapper.
  NativeVideoSource source({1280, 720}, false);
  NativeVideoStream stream(factory.create_video_track("typed", source), 1);

  std::int64_t timestamp = 1;
  bool lost = false;
  const auto through_bridge = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) {
      engine::VideoFrame frame;
      frame.buffer = engine_buffer;
      frame.timestamp_us = ++timestamp;
      bridge_source->on_captured_frame(frame, {});
      auto out = last->take();
      lost |= !out;
      benchmark::DoNotOptimize(out);
    }
    return Clock::now() - start;
  };
  const auto through_wrapper = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) {
      VideoFrame frame;
      frame.buffer = std::make_unique<I420Buffer>(picture);
      frame.timestamp_us = ++timestamp;
      source.capture_frame(frame);
      auto out = stream.try_next();
      lost |= !out;
      benchmark::DoNotOptimize(out);
    }
    return Clock::now() - start;
  };

  std::pair<double, double> bridge_us, wrapper_us;
  for (auto _ : state) {
    std::vector<Clock::duration> bridge_batches, wrapper_batches;
    for (int batch = 0; batch < kBatches; ++batch) {
      // Alternating which path goes first, so neither always finds the caches the other left.
      if (batch % 2 == 0) {
        bridge_batches.push_back(through_bridge());
        wrapper_batches.push_back(through_wrapper());
      } else {
        wrapper_batches.push_back(through_wrapper());
        bridge_batches.push_back(through_bridge());
      }
    }
    if (lost) {
      state.SkipWithError("a frame did not come through");
      break;
    }
    bridge_us = us_per_frame(bridge_batches);
    wrapper_us = us_per_frame(wrapper_batches);
  }
  bridge_track->remove_sink(sink);
  state.counters["bridge_us"] = bridge_us.first;
  state.counters["wrapper_us"] = wrapper_us.first;
  state.counters["ratio"] = wrapper_us.first / bridge_us.first;
  state.counters["ratio_median"] = wrapper_us.second / bridge_us.second;
}
BENCHMARK(BM_WrapperOverheadPer720pFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kest::rtc

BENCHMARK_MAIN();
