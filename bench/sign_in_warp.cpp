// The sign-in page's warp animation at the main window's 1180 × 760:
// - the UI thread's work per frame (take the newest picture, draw the
//   backdrop: picture scaled to cover, logo, cover), fed by frames made
//   beforehand, with p50 and p99 in ms (target: p99 under 8 ms);
// - the warp thread's work per frame (472 × 304 over min(processors, 8)
//   bands), which bounds the rate at which pictures arrive.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include "app/ui/palette.hpp"
#include "app/sign_in/sign_in.hpp"
#include "app/sign_in/warp_test_support.hpp"
#include "widget_benchmarks.hpp"

namespace {

using namespace std::chrono_literals;
using kest::sign_in::warp::Rgb;

constexpr Rgb accent = {0.984f, 0.757f, 0.137f};
constexpr std::uint32_t width = 472, height = 304;  // 0.4 of 1180 × 760

// p50, p99 and the largest value, as counters named `prefix` + "p50_ms" and so on.
void report_percentiles(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
  if (ms.empty()) return;
  std::ranges::sort(ms);
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters[prefix + "p50_ms"] = at(0.50);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "max_ms"] = ms.back();
}

// The calling thread's processor time.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Frames along the timeline, made once.
const std::vector<kest::sign_in::warp::WarpFrame>& frames() {
  static const auto all = [] {
    std::vector<kest::sign_in::warp::WarpFrame> out;
    for (float t = 0.0f; t < 2.05f; t += 0.1f)
      out.push_back(*kest::sign_in::warp::render_frame(width, height, t, accent, 8));
    return out;
  }();
  return all;
}

void BM_WarpUiThreadFrame(benchmark::State& state) {
  kest::palette::Palette::install(nullptr);
  auto clock =
      std::make_shared<kest::sign_in::testing::FakeWarpClock>(kest::sign_in::testing::FakeWarpClock::Sleep::Waits);
  std::array<QLineEdit*, 6> inputs{};
  for (auto& input : inputs) input = new QLineEdit;
  kest::sign_in::SignIn page(inputs, nullptr, clock);
  page.resize(1180, 760);
  page.show();
  kest::api::Me user;
  page.hand_over({.server_name = "Bench", .user = user, .client = kest::api::ApiClient("http://127.0.0.1:1", {})});
  QCoreApplication::processEvents();
  auto& started = *page.warp()->started;
  started.stop->store(true);  // the frames below come from the benchmark
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (kest::sign_in::testing::warp_thread_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);

  std::vector<double> ms, cpu_ms;
  std::size_t next = 0;
  for (auto _ : state) {
    // The timeline walks 0.3 s to 2.0 s: form gone, picture, logo and cover drawn.
    const auto at = 300ms + std::chrono::milliseconds(16 * (next % 100));
    clock->advance(at - (clock->now() - started.started));
    state.PauseTiming();
    started.frames->put(frames()[next % frames().size()]);  // the warp thread's copy, not the UI's
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const double cpu_begin = thread_cpu_ms();
    page.step_warp();
    page.repaint();
    cpu_ms.push_back(thread_cpu_ms() - cpu_begin);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    ms.push_back(took.count());
    ++next;
  }
  // Wall time counts preemption by other processes; the UI thread's own
  // processor time does not.
  report_percentiles(state, std::move(ms), "wall_");
  report_percentiles(state, std::move(cpu_ms), "cpu_");
}
BENCHMARK(BM_WarpUiThreadFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

// Argument: the processor count the bands are made for (0: this machine's).
void BM_WarpThreadFrame(benchmark::State& state) {
  const unsigned processors = state.range(0) == 0 ? std::thread::hardware_concurrency() : state.range(0);
  const unsigned bands = kest::sign_in::warp::band_count(processors);
  std::vector<double> ms;
  int next = 0;
  for (auto _ : state) {
    const float t = 0.016f * static_cast<float>(next++ % 140);
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kest::sign_in::warp::render_frame(width, height, t, accent, bands));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    ms.push_back(took.count());
  }
  state.counters["bands"] = bands;
  report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_WarpThreadFrame)->Unit(benchmark::kMillisecond)->Iterations(280)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) { return kest::bench::run_widget_benchmarks(argc, argv); }
