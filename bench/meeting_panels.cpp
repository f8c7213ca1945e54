// The participants panel with 1,000 people in the call and 200 waiting, as a
// host sees it, drawn from the meeting state as the meeting window's render
// draws it: UI-thread time to open it (rows read from the state, the panel
// built, laid out and its visible rows made), against a target of 50 ms; and
// the time to apply one more join (the same render with 1,001 people, the
// list scrolled to its end so that the new row comes into view), against
// 2 ms.

#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include "app/meeting/controls/side_panel.hpp"
#include "app/ui/palette.hpp"
#include "widget_benchmarks.hpp"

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

// A host's meeting with `people` in the call and `waiting` in the lobby.
std::unique_ptr<MeetingState> meeting(std::size_t people, std::size_t waiting) {
  auto state = std::make_unique<MeetingState>(
      MeetingTarget{.code = "c1", .client = kest::api::ApiClient("http://127.0.0.1:9", {})});
  state->identity = "id-0";
  state->meta.roles["id-0"] = "host";
  for (std::size_t i = 0; i < people; ++i) state->participants.push_back(person(i));
  for (std::size_t i = 0; i < waiting; ++i)
    state->waiting.push_back({"w-" + std::to_string(i), "Waiting " + std::to_string(i)});
  state->side_panel = false;
  return state;
}

// The window the panel lives in, which places the panel it is handed as the
// meeting screen does: a new one replaces the last.
struct Window {
  QWidget frame;
  QLayout* layout;
  KeptSidePanel panel;
  QPointer<QWidget> shown;
  Window() : layout(new QHBoxLayout(&frame)) {
    // The offscreen platform writes a warning for each change of a window's
    // size limits, which a desktop's window system does not.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    frame.resize(340, 760);
    frame.show();
  }
  ~Window() { panel.detach(); }

  void place(QWidget* part) {
    if (part == shown) return;
    delete shown.data();
    shown = part;
    if (part) layout->addWidget(part);
  }
};

// One render of the open panel: rows from the state, the panel placed, laid
// out, its visible rows made.
void render(Window& window, const MeetingState& state, const kest::palette::Palette& p) {
  window.place(window.panel.people(people_panel_inputs(state), p, [](const ControlAction&, QWidget*) {}));
  window.layout->activate();
  QCoreApplication::processEvents();
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenParticipantsPanel(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  const auto st = meeting(1000, 200);
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* window = new Window;
    QCoreApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    render(*window, *st, p);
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
  auto st = meeting(1000, 200);
  Window window;
  render(window, *st, p);
  auto* list = window.frame.findChild<QScrollArea*>("people-list");
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    st->participants.resize(1000);
    render(window, *st, p);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    st->participants.push_back(person(1000));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    render(window, *st, p);
    total_ms += ms_since(start);
    ++runs;
  }
  const double mean = total_ms / static_cast<double>(runs);
  state.counters["ms_per_join"] = mean;
  state.counters["to_2ms_target"] = mean / 2.0;
  // The join must have been applied in place and its row made.
  if (window.frame.findChild<QWidget*>("person-id-1000") == nullptr) state.SkipWithError("the new row was not made");
}
BENCHMARK(BM_OneMoreJoin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
