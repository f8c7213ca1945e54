// The stage's work on the UI thread per frame: the scene built from the
// meeting state, the scaled pictures taken in and what changed painted. The
// scaling itself runs on the stage's scaler thread and is waited for outside
// the measured time, as the UI thread does other work meanwhile.
// (a) A 1920 x 1080 window's gallery of 49 tiles, 9 of them with live
// 640 x 360 pictures (new pictures every frame): time per frame, as a ratio
// of the 8 ms target and of drawing the same nine pictures with bare
// QPainter::drawImage into the same places, measured side by side in one
// run. (b) The theater with a 1920 x 1080 share at 30 pictures a second:
// time per frame and its ratio to the 8 ms target. (c) The theater while 150
// reactions fall, every frame painted whole: time per frame against 8 ms.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_state.hpp"
#include "app/meeting/stage/frame_texts.hpp"
#include "app/meeting/stage/scene_builder.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "call/video_feed.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest::meeting;
using Clock = std::chrono::steady_clock;

// A new picture as the frame timer makes one from a feed: an image over the
// feed's own bytes.
QImage fresh_picture(int width, int height, int hue) {
  auto picture = std::make_shared<kest::call::Picture>();
  picture->width = static_cast<std::uint32_t>(width);
  picture->height = static_cast<std::uint32_t>(height);
  picture->bgra.assign(std::size_t(width) * height * 4, 0);
  const QRgb colour = QColor::fromHsv(hue % 360, 160, 200).rgb();
  auto* pixels = reinterpret_cast<QRgb*>(picture->bgra.data());
  std::fill(pixels, pixels + std::size_t(width) * height, colour);
  auto* keep = new std::shared_ptr<const kest::call::Picture>(picture);
  return QImage(picture->bgra.data(), width, height, width * 4, QImage::Format_RGB32,
                [](void* held) { delete static_cast<std::shared_ptr<const kest::call::Picture>*>(held); }, keep);
}

MeetingTarget bench_target() {
  return MeetingTarget{.code = "c1", .passcode = "", .name = "Ann", .client = kest::api::ApiClient("http://127.0.0.1:9", {})};
}

void add_people(MeetingState& state, std::size_t count, std::size_t with_video) {
  for (std::size_t i = 0; i < count; ++i) {
    MeetingParticipant p;
    p.identity = "p" + std::to_string(i);
    p.name = "Participant " + std::to_string(i) + " Example";
    p.is_me = i == 0;
    p.mic_on = i % 3 != 0;
    if (i < with_video) {
      p.camera = true;
      p.video = std::make_shared<kest::call::VideoFeed>();
    }
    state.participants.push_back(std::move(p));
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

constexpr double target_ms = 8;
constexpr int warm_up_frames = 5;

// One frame of the stage on the UI thread: the new scene, then (after the
// scaler has finished, not counted) the scaled pictures taken in and the
// changed region painted into `target`.
struct FrameTime {
  double scene_ms = 0;
  double paint_ms = 0;
  double total() const { return scene_ms + paint_ms; }
};
FrameTime stage_frame(StageWidget& stage, QImage& target, StageScene scene) {
  FrameTime out;
  const auto start = Clock::now();
  stage.show_scene(std::move(scene));
  out.scene_ms = ms_since(start, Clock::now());
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  while (!stage.scaling_idle() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto paint = Clock::now();
  QCoreApplication::sendPostedEvents(&stage, QEvent::MetaCall);
  const QRegion region = stage.pending_region();
  if (!region.isEmpty()) stage.render(&target, region.boundingRect().topLeft(), region);
  out.paint_ms = ms_since(paint, Clock::now());
  return out;
}

void BM_GalleryOf49With9LiveFeeds(benchmark::State& bench) {
  MeetingState state(bench_target());
  state.choices.gallery_size = 49;
  add_people(state, 49, 9);
  const StageSize size = stage_size(1920, 1080, false);
  StageWidget stage;
  stage.resize(static_cast<int>(size.width), static_cast<int>(size.height));
  QImage target(stage.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> stage_ms, bare_ms, scene_ms, paint_ms;
  int frame = 0;
  for (auto _ : bench) {
    ++frame;
    std::vector<QImage> pictures;
    for (int i = 0; i < 9; ++i) {
      pictures.push_back(fresh_picture(640, 360, i * 40 + frame));
      state.feeds["p" + std::to_string(i) + ":cam"] = Feed{pictures.back(), static_cast<std::uint64_t>(frame)};
    }
    const FrameTime stage_time = stage_frame(stage, target, stage_scene(state, size.width, size.height, Clock::now()));
    const auto bare = Clock::now();
    {
      QPainter painter(&target);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      for (int i = 0; i < 9; ++i) painter.drawImage(stage.scene().tiles[i].rect, pictures[i]);
    }
    const double bare_time = ms_since(bare, Clock::now());
    if (frame <= warm_up_frames) continue;
    stage_ms.push_back(stage_time.total());
    scene_ms.push_back(stage_time.scene_ms);
    paint_ms.push_back(stage_time.paint_ms);
    bare_ms.push_back(bare_time);
  }
  bench.counters["stage_p50_ms"] = percentile(stage_ms, 0.5);
  bench.counters["stage_p99_ms"] = percentile(stage_ms, 0.99);
  bench.counters["scene_p50_ms"] = percentile(scene_ms, 0.5);
  bench.counters["paint_p50_ms"] = percentile(paint_ms, 0.5);
  bench.counters["bare_p50_ms"] = percentile(bare_ms, 0.5);
  bench.counters["bare_p99_ms"] = percentile(bare_ms, 0.99);
  bench.counters["to_bare_p50"] = percentile(stage_ms, 0.5) / percentile(bare_ms, 0.5);
  bench.counters["to_bare_p99"] = percentile(stage_ms, 0.99) / percentile(bare_ms, 0.99);
  bench.counters["to_target_p50"] = percentile(stage_ms, 0.5) / target_ms;
  bench.counters["to_target_p99"] = percentile(stage_ms, 0.99) / target_ms;
}
BENCHMARK(BM_GalleryOf49With9LiveFeeds)->Unit(benchmark::kMillisecond)->Iterations(600);

// Paints the theater of a 1920 x 1080 window once an iteration through
// `paint(stage, target, size, frame)`, which gives the frame's time in ms,
// and reports the times past the warm-up, also against the target.
template <class Paint>
void theater_frames(benchmark::State& bench, Paint paint) {
  const StageSize size = stage_size(1920, 1080, false);
  StageWidget stage;
  stage.resize(static_cast<int>(size.width), static_cast<int>(size.height));
  QImage target(stage.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> frame_ms;
  int frame = 0;
  for (auto _ : bench) {
    const double ms = paint(stage, target, size, ++frame);
    if (frame > warm_up_frames) frame_ms.push_back(ms);
  }
  bench.counters["frame_p50_ms"] = percentile(frame_ms, 0.5);
  bench.counters["frame_p99_ms"] = percentile(frame_ms, 0.99);
  bench.counters["to_target_p50"] = percentile(frame_ms, 0.5) / target_ms;
  bench.counters["to_target_p99"] = percentile(frame_ms, 0.99) / target_ms;
}

void BM_TheaterWithFullHdShare(benchmark::State& bench) {
  MeetingState state(bench_target());
  add_people(state, 12, 4);
  state.meta.state = kest::call::Json::parse(R"({"theater":true})");
  state.meta.topic = "Movie night";
  state.participants[3].sharing = true;
  state.participants[3].screen = std::make_shared<kest::call::VideoFeed>();
  state.participants[3].share_size = {1920, 1080};
  state.participants[3].film_title = "A film";
  state.film_states["p3"] = FilmState{Clock::now(), 12.5, 600, true, false};
  theater_frames(bench, [&](StageWidget& stage, QImage& target, const StageSize& size, int frame) {
    state.feeds["p3:screen"] = Feed{fresh_picture(1920, 1080, frame), static_cast<std::uint64_t>(frame)};
    for (int i = 0; i < 4; ++i)
      state.feeds["p" + std::to_string(i) + ":cam"] = Feed{fresh_picture(640, 360, frame + i), 1};
    return stage_frame(stage, target, stage_scene(state, size.width, size.height, Clock::now())).total();
  });
}
BENCHMARK(BM_TheaterWithFullHdShare)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_TheaterWith150FallingReactions(benchmark::State& bench) {
  MeetingState state(bench_target());
  add_people(state, 6, 0);
  state.meta.state = kest::call::Json::parse(R"({"theater":true})");
  state.meta.topic = "Movie night";
  const auto start = Clock::now();
  const char* emoji[] = {"\U0001F44F", "\U0001F602", "\u2764\uFE0F", "\U0001F389", "\U0001F44D", "\U0001F62E"};
  for (int i = 0; i < 150; ++i)
    state.particles.push_back({emoji[i % 6], start, 0.02f + 0.93f * static_cast<float>(i % 37) / 37.0f,
                               20.0f + static_cast<float>(i % 23), static_cast<float>(i % 140) - 70.0f, 4.4f, 0});
  theater_frames(bench, [&](StageWidget& stage, QImage& target, const StageSize& size, int frame) {
    // The particles move each frame: the whole theater is painted again.
    const auto now = start + std::chrono::milliseconds(16 * frame % 2000);
    const auto paint = Clock::now();
    stage.show_scene(stage_scene(state, size.width, size.height, now));
    stage.render(&target);
    return ms_since(paint, Clock::now());
  });
}
BENCHMARK(BM_TheaterWith150FallingReactions)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
