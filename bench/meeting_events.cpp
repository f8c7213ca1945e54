// The UI thread's time to apply a burst of 1,000 call events (people
// joining, speakers changing, chat) in a meeting of 49 people, the window's
// drawing included. Target: no single stall of the UI thread over 16 ms (one
// frame at 60 Hz); "max_stall_ms" is the longest single event delivery.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "app/store/store.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"
#include "call/server_msg.hpp"
#include "scripted_meeting.hpp"
#include "support/fake_kest_server.hpp"
#include "support/scripted_call/scripted_call.hpp"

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

void BM_EventBurst(benchmark::State& state) {
  test::FakeKestServer server;
  server.on("POST", "/api/m/c1/do", test::Reply::json("{}"));
  auto call = test::ScriptedCall::create();
  call->set_remote_participants(people(48));
  auto view = bench::scripted_meeting(server, call);
  meeting::MeetingScreen screen(*view);
  screen.resize(1280, 800);
  screen.show();
  if (!bench::enter_call(*view)) return state.SkipWithError("the call was not entered");
  view->refresh_participants();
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
  view.reset();
}
BENCHMARK(BM_EventBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication application(argc, argv);
  assets::register_fonts();
  palette::Palette::install(nullptr);
  store::Store::install(store::Store{});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
