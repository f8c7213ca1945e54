// The chat panel open through a flood of messages, drawn as the meeting
// window's render draws it: the UI-thread time of a render when nothing in
// the chat changed (every received video frame renders the window), of a
// render after one more message, and of taking in a flood of 2,000 messages
// of 2 KB with a render after every 20, its longest render and its total.
// Targets: 1 ms for an unchanged render, 4 ms for one more message.

#include <algorithm>
#include <chrono>
#include <string>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>

#include <benchmark/benchmark.h>

#include "app/meeting/controls/side_panel.hpp"
#include "app/ui/palette.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace kest::meeting;

constexpr std::size_t flood = 2000;

kest::api::ChatMessage message(std::size_t i, std::size_t bytes) {
  kest::api::ChatMessage m;
  m.id = static_cast<std::int64_t>(i + 1);
  m.from_name = "Sender " + std::to_string(i % 17);
  m.to = "everyone";
  m.at = "2026-07-01T19:05:00Z";
  std::string body;
  while (body.size() < bytes) body += "word" + std::to_string(body.size() % 97) + " ";
  m.body = body.substr(0, bytes);
  return m;
}

// The window the panel lives in, placed as the meeting screen places it.
struct Window {
  QWidget frame;
  QLayout* layout;
  KeptSidePanel panel;
  QLineEdit* input = new_chat_input();
  QPointer<QWidget> shown;
  Window() : layout(new QHBoxLayout(&frame)) {
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    frame.resize(340, 760);
    frame.show();
  }
  ~Window() {
    panel.detach();
    delete input;
  }

  void render(const ChatLog& chat, const kest::palette::Palette& p) {
    QWidget* part = panel.chat({chat, false, input}, p, [](const ControlAction&, QWidget*) {});
    if (part != shown) {
      delete shown.data();
      shown = part;
      layout->addWidget(part);
    }
    layout->activate();
    QCoreApplication::processEvents();
  }
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

ChatLog full_log() {
  ChatLog chat;
  for (std::size_t i = 0; i < flood; ++i) chat.upsert(message(i, 2048));
  return chat;
}

void BM_ChatRenderUnchanged(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  const ChatLog chat = full_log();
  Window window;
  window.render(chat, p);
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    window.render(chat, p);
    total_ms += ms_since(start);
    ++runs;
  }
  const double mean = total_ms / static_cast<double>(runs);
  state.counters["ms_per_render"] = mean;
  state.counters["to_1ms_target"] = mean / 1.0;
}
BENCHMARK(BM_ChatRenderUnchanged)->Unit(benchmark::kMillisecond);

void BM_ChatOneMoreMessage(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  ChatLog chat = full_log();
  Window window;
  window.render(chat, p);
  std::size_t next = flood;
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    chat.upsert(message(next++, 2048));
    const auto start = std::chrono::steady_clock::now();
    window.render(chat, p);
    total_ms += ms_since(start);
    ++runs;
  }
  const double mean = total_ms / static_cast<double>(runs);
  state.counters["ms_per_message"] = mean;
  state.counters["to_4ms_target"] = mean / 4.0;
}
BENCHMARK(BM_ChatOneMoreMessage)->Unit(benchmark::kMillisecond);

void BM_ChatFlood(benchmark::State& state) {
  const auto p = kest::palette::Palette::global();
  double longest_ms = 0, total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<Window>();
    ChatLog chat;
    window->render(chat, p);
    state.ResumeTiming();
    for (std::size_t i = 0; i < flood; ++i) {
      chat.upsert(message(i, 2048));
      if ((i + 1) % 20 != 0) continue;
      const auto start = std::chrono::steady_clock::now();
      window->render(chat, p);
      const double ms = ms_since(start);
      longest_ms = std::max(longest_ms, ms);
      total_ms += ms;
    }
    ++runs;
    state.PauseTiming();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["longest_render_ms"] = longest_ms;
  state.counters["render_ms_per_flood"] = total_ms / static_cast<double>(runs);
}
BENCHMARK(BM_ChatFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
