// CPU per frame of a 1280x720 30 fps VP8 loopback call, as a ratio to a bare
// GStreamer pipeline (vp8enc with the engine's encoder settings, RTP
// payloading, depayloading, vp8dec) fed the same pictures in the same run;
// and the frame rate the call delivers.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "call_pictures.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine::testing {
namespace {

// The caps string in bare_pipeline spells out the same size and rate as literals, so a change here
// must be made there too, or the two sides no longer encode the same video.
constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr auto kDuration = std::chrono::seconds(6);

// Thirty moving pictures, so that the encoder has real work.
auto pictures() { return bench::moving_pictures(kWidth, kHeight, kFps); }

// Calls `push(i)` at 30 fps for the benchmark's duration.
template <typename F>
void paced(F push) {
  auto start = std::chrono::steady_clock::now();
  // With a push that keeps up, i = 179 sleeps until 6,000,000 µs after the start, so the loop ends
  // after 180 calls.
  for (int i = 0; std::chrono::steady_clock::now() - start < kDuration; ++i) {
    push(i);
    // Each deadline counts from the start, not from the last wake-up, so a late push doesn't shift
    // the ones after it: i = 0 waits until 33,333 µs, i = 29 until 1,000,000 µs.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i + 1) * 1'000'000 / kFps));
  }
}

// One side's result over the paced run. A default one, with zero frames, stands for a run that
// failed.
struct Measure {
  double cpu_seconds = 0;
  int frames = 0;
};

Measure bare_pipeline(const std::vector<std::shared_ptr<I420Buffer>>& frames) {
  gst_init(nullptr, nullptr);
  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time "
      "caps=video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
      "vp8enc deadline=1 cpu-used=-6 threads=1 end-usage=cbr target-bitrate=1935000 lag-in-frames=0 "
      "error-resilient=default min-quantizer=2 max-quantizer=56 undershoot=100 overshoot=15 "
      "buffer-initial-size=500 buffer-optimal-size=600 buffer-size=1000 keyframe-max-dist=3000 static-threshold=1 ! "
      "rtpvp8pay pt=96 mtu=1200 picture-id-mode=15-bit ! rtpvp8depay ! vp8dec threads=2 ! "
      "appsink name=sink sync=false emit-signals=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) return {};
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  std::atomic<int> decoded{0};
  GstAppSinkCallbacks callbacks{};
  // Runs on a GStreamer streaming thread, hence the atomic counter. Without captures the lambda
  // converts to the C callback, so the counter comes in through `data`. Pulling the sample takes
  // it off the sink's queue, and the unref gives up the reference that came with it.
  callbacks.new_sample = [](GstAppSink* s, gpointer data) -> GstFlowReturn {
    gst_sample_unref(gst_app_sink_pull_sample(s));
    ++*static_cast<std::atomic<int>*>(data);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &decoded, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  double cpu = bench::process_cpu_seconds();
  paced([&](int i) {
    const auto& picture = frames[i % frames.size()];
    // Takes the three planes as one contiguous block starting at data_y(): at strides of 1280 and
    // 640 that is 921,600 + 2 * 230,400 = 1,382,400 bytes. The caps carry no strides, so the
    // pictures must have the default I420 layout.
    size_t size = picture->stride_y() * kHeight + 2 * picture->stride_u() * picture->chroma_height();
    // Wraps the picture without copying it. With no destroy callback the memory stays owned by
    // `frames`, which must outlive the pipeline, and it is marked read-only because the same
    // picture is pushed again on later rounds.
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(picture->data_y()),
                                                    size, 0, size, nullptr, nullptr);
    // The push takes over the buffer's reference, so there is no unref here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  });
  // Read before the pipeline is stopped, which keeps the teardown out of the CPU figure. Pictures
  // still in the pipeline at this moment are not counted.
  Measure out{bench::process_cpu_seconds() - cpu, decoded.load()};
  // Stops the streaming threads before `decoded`, which the callback reaches by pointer, goes out
  // of scope.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

Measure engine_call(const std::vector<std::shared_ptr<I420Buffer>>& frames, std::string& failure) {
  auto factory = loopback_factory();
  Peer a(factory), b(factory);
  a.connect_to(&b);
  b.connect_to(&a);
  auto source = std::make_shared<VideoTrackSource>();
  a.pc->add_track(factory->create_video_track("camera", source), {"s"});
  if (auto error = negotiate(a, b)) {
    failure = *error;
    return {};
  }
  if (!b.waiter.wait_for([&] { return !b.tracks.empty(); })) {
    failure = "no remote track";
    return {};
  }
  auto remote = std::dynamic_pointer_cast<VideoTrack>(b.tracks[0]->receiver()->track());
  FrameSink sink;
  remote->add_or_update_sink(&sink, {});
  // Let ICE and DTLS settle before measuring.
  source->on_frame(VideoFrame{frames[0], time_micros()});
  if (!sink.wait_frames(1)) {
    failure = "no frame decoded";
    return {};
  }
  // Leaves the warm-up picture out of the count.
  int before = sink.frames;
  double cpu = bench::process_cpu_seconds();
  paced([&](int i) { source->on_frame(VideoFrame{frames[i % frames.size()], time_micros()}); });
  Measure out{bench::process_cpu_seconds() - cpu, 0};
  // Gives pictures still under way up to two seconds to arrive: 6 * 30 - 2 = 178 are enough to
  // stop waiting. A shortfall is no failure here, it lowers delivered_fps instead.
  sink.wait_frames(before + static_cast<int>(kDuration.count() * kFps) - 2, std::chrono::seconds(2));
  out.frames = sink.frames - before;
  remote->remove_sink(&sink);
  return out;
}

void BM_Vp8CallCpuPerFrame720p(benchmark::State& state) {
  auto frames = pictures();
  for (auto _ : state) {
    Measure bare = bare_pipeline(frames);
    std::string failure;
    Measure call = engine_call(frames, failure);
    // Zero frames on either side would make the divisions below meaningless.
    if (!failure.empty() || bare.frames == 0 || call.frames == 0) {
      state.SkipWithError(failure.empty() ? "no frames" : failure.c_str());
      return;
    }
    double bare_ms = 1000 * bare.cpu_seconds / bare.frames;
    double call_ms = 1000 * call.cpu_seconds / call.frames;
    state.counters["bare_cpu_ms_per_frame"] = bare_ms;
    state.counters["call_cpu_ms_per_frame"] = call_ms;
    state.counters["cpu_ratio"] = call_ms / bare_ms;
    // Divides by the nominal six seconds: 177 frames give 29.5.
    state.counters["delivered_fps"] = call.frames / std::chrono::duration<double>(kDuration).count();
    state.counters["bare_fps"] = bare.frames / std::chrono::duration<double>(kDuration).count();
  }
}
BENCHMARK(BM_Vp8CallCpuPerFrame720p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kest::engine::testing

BENCHMARK_MAIN();
