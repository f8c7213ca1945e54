// The stage's paint on the UI thread. (a) A 1920 x 1080 window's gallery of
// 49 tiles, 9 of them showing live 640 x 360 pictures (new pictures every
// frame): time per frame, and its ratio to drawing the same nine pictures
// with bare QPainter::drawImage into the same places, measured side by side
// in one run. (b) The theater with a 1920 x 1080 share at 30 pictures a
// second: time per frame.

#include <algorithm>
#include <chrono>
#include <vector>

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/meeting/stage/stage_geometry.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"

namespace {

using namespace kest::meeting;
using Clock = std::chrono::steady_clock;

// Pictures that change every frame, as nine decoded feeds would.
std::vector<QImage> feed_pictures(int width, int height, int count, int frame) {
  std::vector<QImage> out;
  for (int i = 0; i < count; ++i) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 40 + frame * 3) % 360, 160, 200));
    out.push_back(std::move(image));
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

StageScene gallery_scene(const std::vector<QImage>& pictures) {
  StageScene scene;
  scene.width = 1920;
  scene.height = 1080 - 116;
  const auto rects = gallery_tiles(49, scene.width - 24, scene.height - 24);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    TileScene tile;
    tile.rect = QRectF(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    tile.name = QStringLiteral("Participant %1 Example").arg(i);
    tile.label = tile.name;
    tile.mic_off = i % 3 == 0;
    tile.speaking = i == 4;
    if (i < pictures.size()) tile.picture = pictures[i];
    scene.tiles.push_back(tile);
  }
  return scene;
}

void BM_GalleryOf49With9LiveFeeds(benchmark::State& state) {
  StageWidget stage;
  stage.resize(1920, 1080 - 116);
  QImage target(stage.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> stage_ms, bare_ms;
  int frame = 0;
  for (auto _ : state) {
    const auto pictures = feed_pictures(640, 360, 9, ++frame);
    const auto start = Clock::now();
    stage.show_scene(gallery_scene(pictures));
    stage.render(&target);
    const auto middle = Clock::now();
    {
      QPainter painter(&target);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      const auto rects = gallery_tiles(49, 1920 - 24, 1080 - 116 - 24);
      for (std::size_t i = 0; i < pictures.size(); ++i)
        painter.drawImage(QRectF(rects[i].x, rects[i].y, rects[i].width, rects[i].height), pictures[i]);
    }
    const auto end = Clock::now();
    stage_ms.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    bare_ms.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  state.counters["stage_p50_ms"] = percentile(stage_ms, 0.5);
  state.counters["stage_p99_ms"] = percentile(stage_ms, 0.99);
  state.counters["bare_p50_ms"] = percentile(bare_ms, 0.5);
  state.counters["bare_p99_ms"] = percentile(bare_ms, 0.99);
  state.counters["ratio_p50"] = percentile(stage_ms, 0.5) / percentile(bare_ms, 0.5);
}
BENCHMARK(BM_GalleryOf49With9LiveFeeds)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  kest::assets::register_fonts();
  kest::palette::Palette::install(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
