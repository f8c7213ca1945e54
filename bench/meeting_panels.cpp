// The participants panel with 1,000 people in the call and 200 waiting, as a
// host sees it: UI-thread time to open it (rows read from the people, the
// panel built, laid out and its visible rows made), against a target of
// 50 ms; and the time to apply one more join (the panel drawn again with
// 1,001 people), against 2 ms.

#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QLayout>

#include <benchmark/benchmark.h>

#include "app/meeting/controls/side_panel.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"

namespace {

using namespace kest::meeting;

MeetingParticipant person(std::size_t i) {
  MeetingParticipant entry;
  entry.identity = "id-" + std::to_string(i);
  entry.name = "Person number " + std::to_string(i);
  entry.hand = i % 7 == 0 ? "1" : "";
  entry.is_me = i == 0;
  entry.mic_on = i % 2 == 0;
  return entry;
}

std::vector<MeetingParticipant> people(std::size_t count) {
  std::vector<MeetingParticipant> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(person(i));
  return list;
}

std::vector<kest::api::Waiting> lobby(std::size_t count) {
  std::vector<kest::api::Waiting> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back({"w-" + std::to_string(i), "Waiting " + std::to_string(i)});
  return list;
}

// The window the panel lives in, and the panel kept between renders.
struct Window {
  QWidget frame;
  QLayout* layout;
  SidePanelWidgets kept;
  Window() : layout(new QHBoxLayout(&frame)) {
    frame.resize(340, 760);
    frame.show();
  }
  ~Window() { kept.detach(); }
};

// One render of the open panel: rows from the people, the panel replacing
// the last one, laid out, its visible rows made.
void render(Window& window, const std::vector<MeetingParticipant>& facts,
            const std::vector<kest::api::Waiting>& waiting, const kest::palette::Palette& p) {
  PeoplePanelInputs in;
  in.host = true;
  in.people.reserve(facts.size());
  for (const MeetingParticipant& entry : facts)
    in.people.push_back(person_row(entry, entry.is_me ? "host" : "attendee", true));
  in.lobby = waiting;
  window.kept.detach();
  QWidget* panel = side_panel_frame(render_people_panel(in, window.kept, p, [](const ControlAction&, QWidget*) {}), p);
  while (QLayoutItem* old = window.layout->takeAt(0)) {
    delete old->widget();
    delete old;
  }
  window.layout->addWidget(panel);
  window.layout->activate();
  QCoreApplication::processEvents();
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenParticipantsPanel(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  const auto facts = people(1000);
  const auto waiting = lobby(200);
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* window = new Window;
    QCoreApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    render(*window, facts, waiting, p);
    total_ms += ms_since(start);
    ++runs;
    state.PauseTiming();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  const double mean = total_ms / static_cast<double>(runs);
  state.counters["ms_to_open"] = mean;
  state.counters["to_50ms_target"] = mean / 50.0;
}
BENCHMARK(BM_OpenParticipantsPanel)->Unit(benchmark::kMillisecond);

void BM_OneMoreJoin(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  auto facts = people(1000);
  const auto waiting = lobby(200);
  Window window;
  render(window, facts, waiting, p);
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    facts.resize(1000);
    render(window, facts, waiting, p);
    facts.push_back(person(1000));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    render(window, facts, waiting, p);
    total_ms += ms_since(start);
    ++runs;
  }
  const double mean = total_ms / static_cast<double>(runs);
  state.counters["ms_per_join"] = mean;
  state.counters["to_2ms_target"] = mean / 2.0;
}
BENCHMARK(BM_OneMoreJoin)->Unit(benchmark::kMillisecond);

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
