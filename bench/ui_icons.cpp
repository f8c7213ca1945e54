// Rendering 1,000 tinted icons (90 names × 12 colours, cut to 1,000 distinct
// pictures) through the icon cache: from a cold cache, where every picture is
// drawn from its SVG, and from a warm one, where every picture is a lookup.
#include <QApplication>
#include <QColor>
#include <QString>

#include <benchmark/benchmark.h>

#include "app/ui/assets.hpp"
#include "app/ui/icon.hpp"

namespace {

struct Request {
  QString name;
  QColor color;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> all = [] {
    std::vector<Request> out;
    const auto paths = kest::assets::Assets::list("icons/");
    for (int shade = 0; out.size() < 1000; ++shade)
      for (const auto& path : paths) {
        if (out.size() == 1000) break;
        out.push_back(
            {QString::fromStdString(path->substr(6, path->size() - 10)), QColor::fromHsv(shade * 30, 160, 230)});
      }
    return out;
  }();
  return all;
}

void render_all(kest::ui::IconCache& cache) {
  for (const Request& r : requests()) benchmark::DoNotOptimize(cache.pixmap(r.name, 17, r.color, 1).cacheKey());
}

void BM_IconsColdCache(benchmark::State& state) {
  for (auto _ : state) {
    kest::ui::IconCache cache;
    render_all(cache);
    state.PauseTiming();
    if (cache.size() != 1000) state.SkipWithError("expected 1000 distinct pictures");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IconsColdCache)->Unit(benchmark::kMillisecond);

void BM_IconsWarmCache(benchmark::State& state) {
  kest::ui::IconCache cache;
  render_all(cache);
  for (auto _ : state) render_all(cache);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IconsWarmCache)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
