// The account and users sections' heavy paths:
// - decoding a 4000 × 3000 JPEG avatar and cutting its middle square (the
//   work of every picture fetch, done on the I/O runtime): time, and the
//   peak resident memory it adds, against a target of 150 MB;
// - drawing the Users section of a server with 5,000 accounts (and with 3,
//   for comparison): UI-thread time of one render and layout, against a
//   frame of 16 ms.

#include <chrono>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include "app/settings/avatar_picture.hpp"
#include "app/settings/settings_page.hpp"
#include "frame_times.hpp"
#include "peak_memory.hpp"
#include "support/fake_kest_server.hpp"
#include "widget_benchmarks.hpp"

namespace {

using kest::settings::SettingsPage;
using kest::settings::SettingsSection;

std::string photo_jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor(30, 60, 120));
  gradient.setColorAt(1, QColor(230, 180, 120));
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(QColor(250, 240, 220));
  painter.drawEllipse(QPoint(width / 2, height / 2), height / 4, height / 4);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

void BM_DecodeAvatarJpeg4000x3000(benchmark::State& state) {
  const std::string jpeg = photo_jpeg(4000, 3000);
  long added_kb = 0;
  for (auto _ : state) {
    kest::bench::reset_peak();
    const long idle_kb = kest::bench::status_kb("VmRSS");
    auto face = kest::settings::decode_face(jpeg, kest::ui::PictureFormat::Jpeg, kest::settings::avatar_face_side);
    if (!face) state.SkipWithError("the photo did not decode");
    benchmark::DoNotOptimize(face);
    added_kb = std::max(added_kb, kest::bench::status_kb("VmHWM") - idle_kb);
  }
  const double added_mb = static_cast<double>(added_kb) / 1024.0;
  state.counters["peak_added_mb"] = added_mb;
  state.counters["peak_to_150mb_target"] = added_mb / 150.0;
  state.counters["jpeg_mb"] = static_cast<double>(jpeg.size()) / 1048576.0;
}
BENCHMARK(BM_DecodeAvatarJpeg4000x3000)->Unit(benchmark::kMillisecond);

class NoDevices : public kest::settings::DeviceSource {
 public:
  kest::settings::Devices list() override { return {}; }
};

std::string document_with_users(int users) {
  std::string list;
  for (int i = 1; i <= users; ++i) {
    if (i > 1) list += ',';
    list += R"({"id":)" + std::to_string(i) + R"(,"name":"User Number )" + std::to_string(i) + R"(","email":"user)" +
            std::to_string(i) + R"(@example.org","admin":)" + (i % 10 == 0 ? "true" : "false") +
            R"(,"joined":"2025-01-09","meetings":)" + std::to_string(i % 40) + R"(,"you":)" +
            (i == 1 ? "true" : "false") + R"(,"temporaryPassword":)" + (i % 7 == 0 ? "true" : "false") + "}";
  }
  return R"({"account":{"id":1,"name":"User Number 1","email":"user1@example.org","admin":true},
    "defaults":{},"prefs":{},"optionLabels":{},"prefLabels":{},"timezones":["UTC"],"version":"2.4.1",
    "admin":{"registration":false,"workerMinutes":60,"maxParticipants":50,"users":[)" +
         list + R"(],"turnstile":{"on":false}}})";
}

template <typename Done>
void run_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
}

void BM_RenderUsersSection(benchmark::State& state) {
  kest::test::FakeKestServer server;
  server.on("GET", "/api/v1/settings", kest::test::Reply::json(document_with_users(static_cast<int>(state.range(0)))));
  auto* page = new SettingsPage(
      kest::portal::Login{.server_name = "Bench", .user = {}, .client = kest::api::ApiClient(server.base(), {})},
      nullptr, std::make_shared<NoDevices>());
  page->resize(1180, 760);
  page->show();
  run_until([&] { return page->document().has_value() && page->devices().has_value(); });
  page->select_section(SettingsSection::Users);
  QCoreApplication::processEvents();
  kest::bench::FrameTimes times;
  for (auto _ : state) {
    times.time([&] {
      // A click's redraw: the flag flips and the section is drawn anew.
      page->temporary = !page->temporary;
      page->notify();
      QCoreApplication::processEvents();
      page->findChild<QScrollArea*>("settings-pane")->widget()->layout()->activate();
    });
  }
  times.report(state, "render");
  delete page;
}
// 5,000 accounts; 3, and 30 (more than a screenful), for the ratios.
BENCHMARK(BM_RenderUsersSection)->Arg(3)->Arg(30)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
