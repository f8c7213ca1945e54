// The fake media server forwarding 10 bot video streams (VP8 640x360, 30 fps)
// to 3 LiveKit JS clients in headless Chromium, on loopback. Reports
// forwarded packets per second, the server process's CPU (its bots' encoders
// measured alone first, so that forwarding's own share shows), and the
// clients' received frame rates as a share of the 30 sent.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/web_driver.hpp"
#include "fake_media_server/fake_media_server.hpp"
#include "fake_media_server/js_client_page.hpp"
#include "support/fake_kest_server.hpp"

namespace {

using namespace std::chrono_literals;
using kest::test::FakeMediaServer;

constexpr int kStreams = 10;
constexpr int kSubscribers = 3;
constexpr double kSentFps = 30.0;

double cpu_seconds() {
  // User plus system time of all threads of this process. The bots and the media server run in it,
  // while Chromium's processes are not included.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames decoded so far by every client, summed over its remote videos, and
// the page's clock (seconds) when the count was taken.
std::pair<double, double> frames_decoded(kest::engine::testing::WebDriver& driver) {
  // WebDriver passes its completion callback as the script's last argument. The page returns its
  // own clock along with the count, so the driver's round trip doesn't distort a rate taken from
  // two calls. A script error answers -1 frames at time 0.
  auto result = driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "(async () => { let total = 0; for (const c of Object.values(clients))"
      "  for (const {track} of Object.values(c.videos)) {"
      "    (await track.receiver.getStats()).forEach(r => { if (r.type === 'inbound-rtp') total += r.framesDecoded || "
      "0; });"
      "  }"
      "  return [total, performance.now() / 1000]; })().then(done, e => done([-1, 0]));");
  return {result[0].get<double>(), result[1].get<double>()};
}

int videos_showing(kest::engine::testing::WebDriver& driver) {
  auto result =
      driver.execute("let n = 0; for (const c of Object.values(clients)) n += Object.keys(c.videos).length; return n;");
  // An answer that is no number counts as no videos, so the polling loop simply tries again.
  return result.is_number() ? result.get<int>() : 0;
}

void BM_ForwardTenStreamsToThreeJsClients(benchmark::State& state) {
  // Comes before the servers and Chromium are started, so that they come up inside the
  // loopback-only network.
  if (!kest::engine::testing::enter_loopback_only_network()) {
    state.SkipWithError("needs a network namespace of its own (run as root)");
    return;
  }
  std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
  std::stringstream text;
  text << bundle.rdbuf();
  kest::test::FakeKestServer pages;
  pages.on("GET", "/", kest::test::Reply::text("<!doctype html><script src=\"/lk.js\"></script>"));
  pages.on("GET", "/lk.js", kest::test::Reply::text(text.str(), 200, "text/javascript"));
  FakeMediaServer server;
  for (int i = 0; i < kStreams; ++i) server.add_bot("bench", {.identity = "bot" + std::to_string(i)});
  kest::engine::testing::WebDriver driver({"--use-fake-device-for-media-stream"});
  if (!driver.ok() || !driver.navigate(pages.base() + "/")) {
    state.SkipWithError("no Chromium");
    return;
  }
  // Run after the navigation, since loading a page discards its globals. The later scripts rely on
  // the `joinRoom` and `clients` it sets up.
  driver.execute(std::string(kest::test::kPageScript) + "return 0;");

  // The bots' encoders alone, before anyone subscribes.
  const auto window = 10s;
  double cpu_start = cpu_seconds();
  std::this_thread::sleep_for(window);
  // CPU seconds per second of wall time: 12 CPU seconds in the 10 s window are 1.2 cores.
  const double bots_cores = (cpu_seconds() - cpu_start) / std::chrono::duration<double>(window).count();

  for (int i = 0; i < kSubscribers; ++i) {
    const std::string name = "viewer" + std::to_string(i);
    // Returns once the page calls `done`, so the viewers join one after another. The text of a
    // failed join is dropped here, and its missing videos show in streams_received.
    driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "joinRoom(arguments[0], arguments[1], arguments[2]).then(done, e => done(String(e)));",
        {name, server.url(), server.token("bench", name)});
  }
  // Polls up to 300 times, at least 30 s, for 10 * 3 = 30 videos, then goes on with however many
  // there are.
  for (int i = 0; i < 300 && videos_showing(driver) < kStreams * kSubscribers; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(3s);  // past the first keyframes

  double forwarded_pps = 0, server_cores = 0, received_fps = 0;
  for (auto _ : state) {
    const auto packets = server.forwarded_packets();
    const auto [frames, frames_at] = frames_decoded(driver);
    const auto started = std::chrono::steady_clock::now();
    cpu_start = cpu_seconds();
    std::this_thread::sleep_for(window);
    // The time really slept, since a sleep may overrun its window.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    server_cores = (cpu_seconds() - cpu_start) / seconds;
    forwarded_pps = (server.forwarded_packets() - packets) / seconds;
    const auto [frames_end, frames_end_at] = frames_decoded(driver);
    // Uses the page's clock for the page's frames, then averages over the 30 expected streams:
    // 8,400 frames in 10 s are 28 fps each. A stream that never arrived pulls the average down.
    received_fps = (frames_end - frames) / (frames_end_at - frames_at) / (kStreams * kSubscribers);
  }
  state.counters["streams_received"] = videos_showing(driver);
  state.counters["forwarded_packets_per_s"] = forwarded_pps;
  state.counters["server_cpu_cores"] = server_cores;
  state.counters["bots_alone_cpu_cores"] = bots_cores;
  // Takes the bots' share off first: 1.5 cores in all, 1.2 for the bots and 6,000 packets per
  // second give 0.3 / 6 = 0.05.
  state.counters["forwarding_cpu_cores_per_1000_pps"] = (server_cores - bots_cores) / (forwarded_pps / 1000.0);
  state.counters["received_fps_per_stream"] = received_fps;
  state.counters["received_over_sent_fps"] = received_fps / kSentFps;
}
// Real time, because the measuring thread mostly sleeps while other threads and processes do the
// work. One iteration, as each pass overwrites the figures of the one before.
BENCHMARK(BM_ForwardTenStreamsToThreeJsClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
