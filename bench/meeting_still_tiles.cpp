// The memory the stage keeps for tiles without a picture, drawn at twice the
// pixels: the resident size added by (a) the window taking 60 sizes one after
// another, and (b) one participant renaming itself 1,000 times, each frame
// painted; at the end and at the peak. Target: under 16 MB added by either,
// and what (b) added gone once the renames stop.

#include <string>

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_state.hpp"
#include "app/meeting/stage/scene_builder.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "peak_memory.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest::meeting;
using Clock = std::chrono::steady_clock;

MeetingTarget target() {
  return MeetingTarget{.code = "c1", .passcode = "", .name = "Ann", .client = kest::api::ApiClient("http://127.0.0.1:9", {})};
}

void add_people(MeetingState& state, std::size_t people) {
  for (std::size_t i = 0; i < people; ++i) {
    MeetingParticipant p;
    p.identity = "p" + std::to_string(i);
    p.name = "Participant " + std::to_string(i);
    p.is_me = i == 0;
    state.participants.push_back(std::move(p));
  }
}

// One frame: the scene at the stage's size, painted whole at twice the pixels.
void frame(StageWidget& stage, const MeetingState& state) {
  stage.show_scene(stage_scene(state, static_cast<float>(stage.width()), static_cast<float>(stage.height()), Clock::now()));
  QImage target(stage.size() * 2, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(2);
  stage.render(&target);
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

void BM_StillTilesOver60WindowSizes(benchmark::State& bench) {
  MeetingState state(target());
  add_people(state, 9);
  for (auto _ : bench) {
    StageWidget stage;
    stage.resize(1000, 600);
    frame(stage, state);
    const long before = kest::bench::status_kb("VmRSS");
    kest::bench::reset_peak();
    for (int i = 0; i < 60; ++i) {
      stage.resize(1000 + 10 * i, 600 + 5 * i);
      frame(stage, state);
    }
    bench.counters["added_mb"] = mb(kest::bench::status_kb("VmRSS") - before);
    bench.counters["peak_added_mb"] = mb(kest::bench::status_kb("VmHWM") - before);
  }
}
BENCHMARK(BM_StillTilesOver60WindowSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StillTilesThroughARenameFlood(benchmark::State& bench) {
  MeetingState state(target());
  add_people(state, 9);
  for (auto _ : bench) {
    StageWidget stage;
    stage.resize(1400, 800);
    frame(stage, state);
    const long before = kest::bench::status_kb("VmRSS");
    kest::bench::reset_peak();
    for (int i = 0; i < 1000; ++i) {
      state.participants[1].name = "Renamed " + std::to_string(i);
      frame(stage, state);
    }
    bench.counters["added_mb"] = mb(kest::bench::status_kb("VmRSS") - before);
    bench.counters["peak_added_mb"] = mb(kest::bench::status_kb("VmHWM") - before);
    state.participants[1].name = "Settled";
    frame(stage, state);
    bench.counters["after_flood_mb"] = mb(kest::bench::status_kb("VmRSS") - before);
  }
}
BENCHMARK(BM_StillTilesThroughARenameFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
