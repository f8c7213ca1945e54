// The portal's home page rebuilt with 200 meetings (target: under 16 ms of
// UI-thread time, one frame at 60 Hz), and with 10,000 for a server that
// sends far too many. A rebuild is the render and the layout and paint that
// follow it, all on the UI thread, offscreen.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/portal/portal.hpp"
#include "app/portal/portal_json.hpp"
#include "support/fake_kest_server.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest;

void BM_HomeRebuild(benchmark::State& state) {
  std::vector<portal::testing::MeetingJson> upcoming;
  for (int i = 0; i < state.range(0); ++i)
    upcoming.push_back({.id = 1000 + i, .topic = "Planning round " + std::to_string(i + 1)});
  test::FakeKestServer server;
  server.on("GET", "/api/v1/home", test::Reply::json(portal::testing::home_json(upcoming, {})));
  api::Me user;
  user.id = 7;
  user.name = "Ann Lee";
  portal::Portal view(portal::Login{.server_name = "Example", .user = user, .client = api::ApiClient(server.base(), {})});
  view.resize(1180, 760);
  view.show();
  QElapsedTimer waited;
  waited.start();
  while (!view.lists().home && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!view.lists().home) return state.SkipWithError("the home page did not load");
  QCoreApplication::processEvents();

  for (auto _ : state) {
    view.notify();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_HomeRebuild)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
