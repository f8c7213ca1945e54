// The UI thread's time per redraw of a meeting window in a call, as every
// video frame asks for one: with no menu open, with the microphone menu open
// and with the camera menu open. Listing devices asks the sound server or the
// cameras and takes milliseconds (here 2 ms per listing, as a stand-in for a
// trip to the sound server); an open device menu must not pay it per redraw.
// Target: an open menu costs at most 0.5 ms per redraw more than none
// ("extra_ms_per_redraw"); "listings_per_redraw" should be 0.
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/meeting/controls/meeting_controls.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "scripted_meeting.hpp"
#include "support/fake_kest_server.hpp"
#include "support/scripted_call/scripted_call.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest;
using namespace std::chrono_literals;

constexpr auto listing_cost = 2ms;
std::atomic<int> listings{0};

// Devices whose listing takes as long as a trip to a sound server.
class SlowAudio final : public call::PlatformAudio {
 public:
  std::int16_t device_count(Direction) const override {
    ++listings;
    std::this_thread::sleep_for(listing_cost);
    return 2;
  }
  std::optional<Device> device_at(Direction, std::uint16_t index) const override {
    return Device{"dev-" + std::to_string(index), "Device " + std::to_string(index)};
  }
  std::expected<void, std::string> select_playout_device(const std::string&) override { return {}; }
  std::expected<void, std::string> select_recording_device(const std::string&) override { return {}; }
  bool effect_available(Effect) const override { return false; }
  bool enable_effect(Effect, bool) override { return false; }
};

std::vector<meeting::DeviceEntry> slow_cameras() {
  ++listings;
  std::this_thread::sleep_for(listing_cost);
  return {{"fake", "Test camera"}, {"/dev/video4", "Desk camera"}};
}

struct Meeting {
  test::FakeKestServer server;
  std::shared_ptr<test::ScriptedCall> call = test::ScriptedCall::create();
  std::unique_ptr<meeting::MeetingView> view;
  std::unique_ptr<QWidget> window;
  meeting::MeetingScreen* screen = nullptr;
  meeting::MeetingControls* controls = nullptr;

  bool enter() {
    call->set_platform_audio(std::make_shared<SlowAudio>());
    view = bench::scripted_meeting(server, call);
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new meeting::MeetingScreen(*view);
    layout->addWidget(screen);
    controls = new meeting::MeetingControls(*view, window.get(), slow_cameras);
    controls->attach_to(*screen);
    window->show();
    return bench::enter_call(*view);
  }

  ~Meeting() {
    if (controls) controls->detach_kept();
    delete screen;
    window.reset();
    view.reset();
  }
};

// UI-thread milliseconds of one redraw, averaged over `redraws`.
double redraw_ms(Meeting& meeting, int redraws) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < redraws; ++i) {
    meeting.view->notify();
    QCoreApplication::processEvents();
  }
  return timer.nsecsElapsed() / 1e6 / redraws;
}

void BM_RedrawWithMenu(benchmark::State& state) {
  Meeting meeting;
  if (!meeting.enter()) return state.SkipWithError("the call was not entered");
  const auto kind = static_cast<meeting::OpenMenu::Kind>(state.range(0));
  constexpr int redraws = 200;
  const double without = redraw_ms(meeting, redraws);
  meeting.view->state().open_menu.emplace(meeting::OpenMenu{kind, {}}, meeting::MenuAnchor{100, 700});
  // The menu opens and its listing arrives.
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  double with = 0;
  int listed = 0;
  for (auto _ : state) {
    const int before = listings.load();
    with = redraw_ms(meeting, redraws);
    listed = listings.load() - before;
  }
  state.counters["ms_per_redraw"] = with;
  state.counters["ms_per_redraw_no_menu"] = without;
  state.counters["extra_ms_per_redraw"] = with - without;
  state.counters["extra_target_ms"] = 0.5;
  state.counters["listings_per_redraw"] = static_cast<double>(listed) / redraws;
}
BENCHMARK(BM_RedrawWithMenu)
    ->Arg(static_cast<int>(meeting::OpenMenu::Kind::Mic))
    ->Arg(static_cast<int>(meeting::OpenMenu::Kind::Camera))
    ->Arg(static_cast<int>(meeting::OpenMenu::Kind::More))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
