#pragma once
// The main of a benchmark of the program's widgets: offscreen unless a
// platform is asked for, with the fonts, palette and an empty store that
// kest starts with.

#include <QApplication>

#include <benchmark/benchmark.h>

#include "app/store/store.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"

namespace kest::bench {

template <class Application = QApplication>
int run_widget_benchmarks(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Application application(argc, argv);
  assets::register_fonts();
  palette::Palette::install(nullptr);
  store::Store::install(store::Store{});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kest::bench
