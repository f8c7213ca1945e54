// Opening the settings page and switching through every section, as an
// administrator with the document and the overview loaded: UI-thread time
// per switch (the selection, the render it asks for and the layout of the
// new pane), against a target of 16 ms. Also the time to open the page.

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include "app/settings/settings_page.hpp"
#include "frame_times.hpp"
#include "support/fake_kest_server.hpp"
#include "widget_benchmarks.hpp"

namespace {

using kest::settings::SettingsPage;
using kest::settings::SettingsSection;

class NoDevices : public kest::settings::DeviceSource {
 public:
  kest::settings::Devices list() override {
    return {.cameras = {{"fake", "Test camera"}}, .microphones = {{"m", "Microphone"}}, .speakers = {{"s", "Speaker"}}};
  }
};

const char* document = R"({"account":{"id":7,"name":"Ann Lee","email":"ann@example.org","admin":true},
  "defaults":{"waiting_room":true,"share":"all"},"prefs":{"mirror":true,"gallery_size":25},
  "optionLabels":{},"prefLabels":{},"timezones":["UTC"],"version":"2.4.1",
  "admin":{"registration":false,"workerMinutes":60,"maxParticipants":50,"users":[],"turnstile":{"on":true},
  "mail":{"host":"smtp.kest.test","port":"587","security":"starttls","username":"u","from":"Kest <k@kest.test>",
  "hasPassword":true,"links":"https://kest.test","on":true}}})";

const char* overview = R"({"version":"2.4.1","totals":{"users":12,"meetings":40,"sessions_week":9,"minutes":320,
  "recordings":1572864,"uploads":0},"live":[]})";

kest::portal::Login login_for(const std::string& url) {
  return kest::portal::Login{.server_name = "Bench", .user = {}, .client = kest::api::ApiClient(url, {})};
}

// Runs the event loop until `done`, for at most 10 s.
template <typename Done>
void run_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
}

SettingsPage* open_page(const std::string& url) {
  auto* page = new SettingsPage(login_for(url), nullptr, std::make_shared<NoDevices>());
  page->resize(1180, 760);
  page->show();
  return page;
}

void BM_OpenSettingsPage(benchmark::State& state) {
  kest::test::FakeKestServer server;
  server.on("GET", "/api/v1/settings", kest::test::Reply::json(document));
  for (auto _ : state) {
    SettingsPage* page = open_page(server.base());
    QCoreApplication::processEvents();
    state.PauseTiming();
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenSettingsPage)->Unit(benchmark::kMillisecond);

void BM_SwitchEverySection(benchmark::State& state) {
  kest::test::FakeKestServer server;
  server.on("GET", "/api/v1/settings", kest::test::Reply::json(document));
  server.on("GET", "/api/v1/server", kest::test::Reply::json(overview));
  SettingsPage* page = open_page(server.base());
  run_until([&] { return page->document().has_value() && page->devices().has_value(); });
  page->select_section(SettingsSection::Overview);
  run_until([&] { return page->overview().has_value(); });
  kest::bench::FrameTimes times;
  for (auto _ : state) {
    for (auto section : kest::settings::all_sections) {
      times.time([&] {
        page->select_section(section);
        // The queued render and the layout of the new pane.
        QCoreApplication::processEvents();
        page->findChild<QScrollArea*>("settings-pane")->widget()->layout()->activate();
      });
    }
  }
  times.report(state, "switch");
  delete page;
}
BENCHMARK(BM_SwitchEverySection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
