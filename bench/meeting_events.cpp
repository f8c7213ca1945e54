// The UI thread's time to apply a burst of 1,000 call events (people
// joining, speakers changing, chat) in a meeting of 49 people, the window's
// drawing included. Target: no single stall of the UI thread over 16 ms (one
// frame at 60 Hz); "max_stall_ms" is the longest single event delivery.
// Then a meeting of 20,000: one participant renaming itself 200 times as
// fast as the call delivers, and 20 renames one at a time; the longest stall
// and the UI thread's time per rename. Last, the window's list of people
// after one rename in that meeting, before and after in one run: built anew
// and sorted (as every change did), kept with only the changed rows written,
// and the call's own read of the room that both include.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "call/server_msg.hpp"
#include "scripted_meeting.hpp"
#include "support/fake_kest_server.hpp"
#include "support/scripted_call/scripted_call.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest;
using namespace std::chrono_literals;

// Times every event the application delivers: each is one stretch of the
// UI thread that nothing else can interrupt.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    QElapsedTimer timer;
    timer.start();
    const bool handled = QApplication::notify(receiver, event);
    longest_ns = std::max<qint64>(longest_ns, timer.nsecsElapsed());
    return handled;
  }
  qint64 longest_ns = 0;
};

std::vector<call::ParticipantView> people(int count) {
  std::vector<call::ParticipantView> views;
  for (int i = 0; i < count; ++i)
    views.push_back({.identity = "p" + std::to_string(i),
                     .name = "Person " + std::to_string(i),
                     .attributes = {{"role", "attendee"}, {"user", "1"}},
                     .joined_at_ms = 1000 + i,
                     .publications = {{.sid = "cam" + std::to_string(i), .source = call::TrackSource::Camera},
                                      {.sid = "mic" + std::to_string(i), .source = call::TrackSource::Microphone}}});
  return views;
}

call::CallEvent chat_event(int id) {
  auto message = call::ServerMsg::parse(R"({"type":"chat","message":{"id":)" + std::to_string(id) +
                                        R"(,"from":"p3","fromName":"Person 3","to":"everyone","body":"Message )" +
                                        std::to_string(id) + R"(","at":"2026-01-01T00:00:00Z"}})");
  return call::CallEvent{call::CallEvent::Server{std::move(*message)}};
}

// A meeting entered over a scripted call with `people` participants.
struct Meeting {
  test::FakeKestServer server;
  std::shared_ptr<test::ScriptedCall> call = test::ScriptedCall::create();
  std::unique_ptr<meeting::MeetingView> view;
  std::unique_ptr<meeting::MeetingScreen> screen;
  bool entered = false;

  explicit Meeting(std::vector<call::ParticipantView> others) {
    server.on("POST", "/api/m/c1/do", test::Reply::json("{}"));
    call->set_remote_participants(std::move(others));
    view = bench::scripted_meeting(server, call);
    screen = std::make_unique<meeting::MeetingScreen>(*view);
    screen->resize(1280, 800);
    screen->show();
    entered = bench::enter_call(*view);
    if (entered) view->refresh_participants();
  }
  ~Meeting() {
    screen.reset();
    view.reset();
  }
  bool in_call() const { return entered; }
};

void BM_EventBurst(benchmark::State& state) {
  Meeting meeting(people(48));
  auto& call = meeting.call;
  auto& view = meeting.view;
  if (!meeting.in_call()) return state.SkipWithError("the call was not entered");
  if (view->state().participants.size() != 49) return state.SkipWithError("not 49 people");

  auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
  int chat_id = 0;
  double longest_ms = 0;
  std::size_t applied_chat = 0;
  for (auto _ : state) {
    QCoreApplication::processEvents();
    app->longest_ns = 0;
    const std::size_t chat_before = view->state().chat.size();
    int pushed_chat = 0;
    for (int i = 0; i < 1000; ++i) {
      switch (i % 4) {
        case 0: call->push({call::CallEvent::ParticipantsChanged{}}); break;
        case 1:
          call->push({call::CallEvent::ActiveSpeakers{{"p" + std::to_string(i % 48), "p" + std::to_string((i + 7) % 48)}}});
          break;
        default:
          call->push(chat_event(++chat_id));
          ++pushed_chat;
      }
    }
    QElapsedTimer burst;
    burst.start();
    while (view->state().chat.size() < chat_before + pushed_chat && burst.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();  // the render that follows
    applied_chat = view->state().chat.size();
    longest_ms = std::max(longest_ms, app->longest_ns / 1e6);
  }
  state.counters["max_stall_ms"] = longest_ms;
  state.counters["stall_target_ms"] = 16;
  state.counters["chat_held"] = static_cast<double>(applied_chat);
}
BENCHMARK(BM_EventBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// Waits until the view shows `name` for p1.
bool shown(const meeting::MeetingView& view, const std::string& name) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    for (const auto& p : view.state().participants)
      if (p.identity == "p1" && p.name == name) return true;
    if (waited.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void BM_RenamesInARoomOf20000(benchmark::State& state) {
  auto room = people(20'000);
  Meeting meeting(room);
  if (!meeting.in_call()) return state.SkipWithError("the call was not entered");
  auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
  int round = 0;
  double flood_stall_ms = 0, single_stall_ms = 0, single_total_ms = 0;
  for (auto _ : state) {
    QCoreApplication::processEvents();
    // A flood: every rename is its own update from the call.
    app->longest_ns = 0;
    std::string name;
    for (int i = 0; i < 200; ++i) {
      name = "Renamed " + std::to_string(++round);
      room[1].name = name;
      meeting.call->set_remote_participants(room);
      meeting.call->push({call::CallEvent::ParticipantsChanged{}});
    }
    if (!shown(*meeting.view, name)) return state.SkipWithError("the renames were not shown");
    QCoreApplication::processEvents();
    flood_stall_ms = std::max(flood_stall_ms, app->longest_ns / 1e6);
    // One at a time.
    for (int i = 0; i < 20; ++i) {
      name = "Renamed " + std::to_string(++round);
      room[1].name = name;
      meeting.call->set_remote_participants(room);
      app->longest_ns = 0;
      QElapsedTimer timer;
      timer.start();
      meeting.call->push({call::CallEvent::ParticipantsChanged{}});
      if (!shown(*meeting.view, name)) return state.SkipWithError("the rename was not shown");
      QCoreApplication::processEvents();
      single_total_ms += timer.nsecsElapsed() / 1e6;
      single_stall_ms = std::max(single_stall_ms, app->longest_ns / 1e6);
    }
  }
  state.counters["flood_max_stall_ms"] = flood_stall_ms;
  state.counters["single_max_stall_ms"] = single_stall_ms;
  state.counters["ms_per_single_rename"] = single_total_ms / 20.0 / static_cast<double>(state.iterations());
  state.counters["stall_target_ms"] = 16;
}
BENCHMARK(BM_RenamesInARoomOf20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: the list built anew; 1: the rows kept between changes; 2: only the
// call's read of the room, which the window cannot avoid.
void BM_PeopleListOnARenameIn20000(benchmark::State& state) {
  auto room = people(20'000);
  auto call = test::ScriptedCall::create();
  call->set_local_participant({.identity = "me", .name = "Me"});
  call->set_remote_participants(room);
  std::vector<meeting::MeetingParticipant> list;
  meeting::ParticipantRows rows;
  rows.refresh(list, *call);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    room[1].name = "Renamed " + std::to_string(++round);
    call->set_remote_participants(room);
    state.ResumeTiming();
    switch (state.range(0)) {
      case 0: list = meeting::snapshot_participants(*call); break;
      case 1: rows.refresh(list, *call); break;
      default: benchmark::DoNotOptimize(call->remote_participants());
    }
  }
  if (state.range(0) != 2 && list[2].name != room[1].name) state.SkipWithError("the rename was not taken");
  state.SetLabel(state.range(0) == 0 ? "built anew" : state.range(0) == 1 ? "rows kept" : "call's read alone");
}
BENCHMARK(BM_PeopleListOnARenameIn20000)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks<TimedApplication>(argc, argv); }
