// Our LiveKit client against the LiveKit JS client in headless Chromium, on
// the same fake media server with the same bots. The server runs in a child
// process (this executable with --serve), so that its bots' encoders count
// for neither side. Reports, as ratios ours / JS:
// - connect to first decoded remote frame (median of five joins each, or
//   KEST_BENCH_JOINS), with the fastest and slowest join of each side;
// - CPU while receiving nine 640x360 and one 1280x720 VP8 streams for 20 s,
//   this process against Chromium's processes, with the frame rates each
//   side decoded;
// - after a 5 s outage of the server, the time from its end to the first
//   remote frame again and to the client's own word that it is connected
//   again, both clients in the room through the same outages (median of
//   three, or KEST_BENCH_OUTAGES). The fake server keeps ICE up through an
//   outage, so frames may come back before the signalling does;
// and for 100 join/leave cycles in one process, resident memory, heap in use,
// open descriptors and threads after the last leave against after the first.
// Resident memory also counts what the allocator keeps once freed (the
// arenas that threads of past calls allocated in); the heap in use does not,
// and the resident size after the allocator's whole free pages are given
// back shows how much of the growth was only kept.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "call_pictures.hpp"
#include "core/log/file_logger.hpp"
#include "engine/web_driver.hpp"
#include "fake_media_server/fake_media_server.hpp"
#include "fake_media_server/js_client_page.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session_fixture.hpp"
#include "peak_memory.hpp"
#include "rtc/video_stream.hpp"
#include "support/fake_kest_server.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace lk = kest::livekit;
using kest::engine::testing::WebDriver;

// Joins per side: five, or KEST_BENCH_JOINS (the server's process reads the same).
int joins() {
  const char* text = std::getenv("KEST_BENCH_JOINS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? std::min(count, 1000) : 5;
}
constexpr int kCycles = 100;
constexpr auto kCpuWindow = 20s;
const char* const kRoom = "bench";

bool loopback_only = false;

// ---- the server's process ---------------------------------------------------

std::vector<std::string> identities() {
  std::vector<std::string> out{"ours", "js", "cycler"};
  for (int i = 0; i < joins(); ++i) {
    out.push_back("ours" + std::to_string(i));
    out.push_back("js" + std::to_string(i));
  }
  return out;
}

// "one": a bot with a 640x360 camera; "ten": nine of those and one 1280x720.
// Prints the address and a token per identity, then serves until its
// standard input ends; a line "outage <ms>" there starts an outage.
int serve(const std::string& bots) {
  kest::test::FakeMediaServer server;
  const int count = bots == "ten" ? 10 : 1;
  for (int i = 0; i < count; ++i) {
    kest::test::BotSpec bot{.identity = "camera" + std::to_string(i), .camera = true};
    if (i == 9) bot.camera_size = {1280, 720, 30};
    server.add_bot(kRoom, bot);
  }
  std::cout << "url " << server.url() << "\n";
  for (const auto& identity : identities()) std::cout << "token " << identity << " " << server.token(kRoom, identity) << "\n";
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream command(line);
    std::string word;
    long ms = 0;
    if (command >> word >> ms && word == "outage") server.outage(std::chrono::milliseconds(ms));
  }
  return 0;
}

class ServerProcess {
 public:
  explicit ServerProcess(const std::string& bots) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--serve", bots};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    FILE* out = ::fdopen(from_child[0], "r");
    char buffer[4096];
    while (pid_ > 0 && out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) {
      std::istringstream line(buffer);
      std::string word;
      line >> word;
      if (word == "ready") break;
      if (word == "url") line >> url_;
      if (word == "token") {
        std::string identity, token;
        line >> identity >> token;
        tokens_[identity] = token;
      }
    }
    if (out != nullptr) std::fclose(out);
  }
  ~ServerProcess() {
    if (input_ >= 0) ::close(input_);  // its standard input ends: it stops
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return !url_.empty(); }
  pid_t pid() const { return pid_; }
  // Starts an outage of `length` in the server's process.
  void outage(std::chrono::milliseconds length) const {
    const std::string line = "outage " + std::to_string(length.count()) + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::cerr << "the server's process is gone\n";
  }
  const std::string& url() const { return url_; }
  std::string token(const std::string& identity) const { return tokens_.at(identity); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string url_;
  std::map<std::string, std::string> tokens_;
};

// ---- measuring --------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU seconds of every process below this one (chromedriver, Chromium and
// its helpers), leaving out the server's process.
double descendants_cpu_seconds(pid_t server) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> cpu;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    std::getline(in, text);
    const auto end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(text.substr(end + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    unsigned long utime = 0, stime = 0;
    fields >> utime >> stime;
    const pid_t pid = std::stoi(name);
    parent[pid] = static_cast<pid_t>(ppid);
    cpu[pid] = (utime + stime) / ticks;
  }
  const pid_t self = ::getpid();
  double total = 0;
  for (const auto& [pid, seconds] : cpu) {
    for (pid_t up = parent[pid]; up > 1 && up != server && pid != server; up = parent[up])
      if (up == self) {
        total += seconds;
        break;
      }
  }
  return total;
}

long count_entries(const char* folder) {
  long count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

struct Footprint {
  long rss_kb = 0;
  long heap_kb = 0;  // allocated and not yet freed, over every arena
  long descriptors = 0;
  long threads = 0;
};

Footprint footprint() {
  const auto heap = ::mallinfo2();
  return {kest::bench::status_kb("VmRSS"), static_cast<long>((heap.uordblks + heap.hblkhd) / 1024),
          count_entries("/proc/self/fd"), count_entries("/proc/self/task")};
}

// ---- our client -------------------------------------------------------------

// Joins, waits for the first remote video's first decoded frame, leaves;
// seconds from the start of the join to that frame, or -1.
boost::asio::awaitable<double> our_first_frame(std::string url, std::string token) {
  const auto start = std::chrono::steady_clock::now();
  auto connecting = lk::connect(std::move(url), std::move(token), {});
  auto connected = co_await std::move(connecting);
  if (!connected) co_return -1.0;
  double seconds = -1;
  while (auto event = co_await connected->events.next()) {
    auto* subscribed = std::get_if<lk::event::TrackSubscribed>(&*event);
    if (subscribed == nullptr || !std::holds_alternative<lk::RemoteVideoTrack>(subscribed->track)) continue;
    kest::rtc::NativeVideoStream stream(std::get<lk::RemoteVideoTrack>(subscribed->track).rtc_track(), 1);
    auto frame = co_await stream.next();
    if (frame)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stream.close();
    break;
  }
  co_await connected->session.close();
  co_return seconds;
}

// Counts the frames decoded on one remote video until the stream closes.
boost::asio::awaitable<void> count_frames(std::shared_ptr<kest::rtc::NativeVideoStream> stream,
                                          std::shared_ptr<std::atomic<std::uint64_t>> frames) {
  // Each frame named: GCC 12 destroys a temporary of a co_await expression twice.
  for (;;) {
    auto frame = co_await stream->next();
    if (!frame) break;
    ++*frames;
  }
}

// When frames of any remote video were decoded, by the wall clock (which
// the page's clock also reads).
struct FrameTimes {
  std::mutex lock;
  std::vector<std::chrono::system_clock::time_point> times;

  // Seconds from `from` to the first frame after it, or -1.
  double first_after(std::chrono::system_clock::time_point from) {
    std::lock_guard guard(lock);
    const auto found = std::ranges::upper_bound(times, from);
    return found == times.end() ? -1 : std::chrono::duration<double>(*found - from).count();
  }
};

boost::asio::awaitable<void> stamp_frames(std::shared_ptr<kest::rtc::NativeVideoStream> stream,
                                          std::shared_ptr<FrameTimes> times) {
  for (;;) {
    auto frame = co_await stream->next();
    if (!frame) break;
    std::lock_guard guard(times->lock);
    times->times.push_back(std::chrono::system_clock::now());
  }
}

// ---- the JS client ----------------------------------------------------------

struct Browser {
  std::unique_ptr<kest::test::FakeKestServer> pages;
  std::unique_ptr<WebDriver> driver;

  bool start() {
    std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
    std::stringstream text;
    text << bundle.rdbuf();
    pages = std::make_unique<kest::test::FakeKestServer>();
    pages->on("GET", "/", kest::test::Reply::text("<!doctype html><body><script src=\"/lk.js\"></script></body>"));
    pages->on("GET", "/lk.js", kest::test::Reply::text(text.str(), 200, "text/javascript"));
    driver = std::make_unique<WebDriver>();
    if (!driver->ok() || !driver->navigate(pages->base() + "/")) return false;
    driver->execute(std::string(kest::test::kPageScript) + "return 0;");
    return true;
  }

  // The start of the scripts that make a room of their own (no dynacast, no
  // adaptive stream) inside an async function whose result `done` answers.
  static constexpr const char* kNewRoom =
      "const done = arguments[arguments.length - 1];"
      "(async () => {"
      "  const L = LivekitClient;"
      "  const room = new L.Room({singlePeerConnection: false, adaptiveStream: false, dynacast: false});";

  // Seconds from the start of a join to the first frame shown of the first
  // remote video, measured by the page's own clock; the room is left after.
  double first_frame(const std::string& url, const std::string& token) {
    auto result = driver->execute_async(
        std::string(kNewRoom) +
        "  const start = performance.now();"
        "  const shown = new Promise(resolve => room.on(L.RoomEvent.TrackSubscribed, track => {"
        "    if (track.kind !== 'video') return;"
        "    const video = track.attach(); video.muted = true; document.body.appendChild(video);"
        "    video.requestVideoFrameCallback(() => { resolve(performance.now()); video.remove(); });"
        "  }));"
        "  await room.connect(arguments[0], arguments[1], {autoSubscribe: true});"
        "  const at = await shown;"
        "  await room.disconnect();"
        "  return (at - start) / 1000;"
        "})().then(done, e => done(-1));",
        {url, token});
    return result.is_number() ? result.get<double>() : -1;
  }

  // Frames decoded so far over every remote video of the client "viewer".
  double frames_decoded() {
    auto result = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "(async () => { let total = 0; for (const {track} of Object.values(clients.viewer.videos))"
        "  (await track.receiver.getStats()).forEach(r => { if (r.type === 'inbound-rtp') total += r.framesDecoded || 0; });"
        "  return total; })().then(done, e => done(-1));");
    return result.is_number() ? result.get<double>() : -1;
  }

  // Joins as a client whose every remote video notes the wall-clock time of
  // each frame shown in `frameTimes`, and each reconnection done in
  // `reconnectTimes`; false when the join failed.
  bool join_noting_frames(const std::string& url, const std::string& token) {
    auto result = driver->execute_async(
        std::string(kNewRoom) +
        "  window.frameTimes = []; window.reconnectTimes = [];"
        "  room.on(L.RoomEvent.Reconnected, () => reconnectTimes.push(performance.timeOrigin + performance.now()));"
        "  room.on(L.RoomEvent.TrackSubscribed, track => {"
        "    if (track.kind !== 'video') return;"
        "    const video = track.attach(); video.muted = true; document.body.appendChild(video);"
        "    const shown = () => { frameTimes.push(performance.timeOrigin + performance.now());"
        "                          video.requestVideoFrameCallback(shown); };"
        "    video.requestVideoFrameCallback(shown);"
        "  });"
        "  await room.connect(arguments[0], arguments[1], {autoSubscribe: true});"
        "  return true;"
        "})().then(done, e => done(String(e)));",
        {url, token});
    return result == true;
  }

  // Seconds from `from` to the first frame shown, and to the first
  // reconnection done, after it; -1 for none.
  std::pair<double, double> first_after(std::chrono::system_clock::time_point from) {
    const double ms = std::chrono::duration<double, std::milli>(from.time_since_epoch()).count();
    auto result = driver->execute(
        "const after = list => { const t = list.find(t => t > arguments[0]); return t === undefined ? -1 : t; };"
        "return [after(frameTimes), after(reconnectTimes)];",
        {ms});
    const auto seconds = [&](const nlohmann::json& at) {
      return at.is_number() && at.get<double>() > 0 ? (at.get<double>() - ms) / 1000 : -1.0;
    };
    if (!result.is_array() || result.size() != 2) return {-1, -1};
    return {seconds(result[0]), seconds(result[1])};
  }

  int videos() {
    auto result = driver->execute("return clients.viewer ? Object.keys(clients.viewer.videos).length : 0;");
    return result.is_number() ? result.get<int>() : 0;
  }
};

// ---- the benchmarks ---------------------------------------------------------

void BM_ConnectToFirstFrameOursOverJs(benchmark::State& state) {
  if (!loopback_only) return state.SkipWithError("needs a network namespace of its own (run as root)");
  ServerProcess server("one");
  Browser browser;
  if (!server.ok()) return state.SkipWithError("the fake media server did not start");
  if (!browser.start()) return state.SkipWithError("no Chromium");
  std::vector<double> ours, js;
  for (auto _ : state) {
    for (int i = 0; i < joins(); ++i) {
      const auto id = std::to_string(i);
      // Alternated, so that a change of the machine's load meets both.
      auto seconds = kest::livekit::test::await_within(our_first_frame(server.url(), server.token("ours" + id)), 30s);
      ours.push_back(seconds ? *seconds : -1);
      js.push_back(browser.first_frame(server.url(), server.token("js" + id)));
    }
  }
  if (std::ranges::count(ours, -1.0) + std::ranges::count(js, -1.0) > 0)
    return state.SkipWithError("a join saw no frame");
  state.counters["ours_s"] = median(ours);
  state.counters["js_s"] = median(js);
  state.counters["ours_over_js"] = median(ours) / median(js);
  // The spread: a join that stalls shows here when the median hides it.
  state.counters["ours_min_s"] = std::ranges::min(ours);
  state.counters["ours_max_s"] = std::ranges::max(ours);
  state.counters["js_min_s"] = std::ranges::min(js);
  state.counters["js_max_s"] = std::ranges::max(js);
}
BENCHMARK(BM_ConnectToFirstFrameOursOverJs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


// One cycle as a call makes it: the computer's audio (when a sound server
// answers), a join, the first frame of the bot's video, a leave.
bool join_and_leave(const ServerProcess& server) {
  const auto audio = lk::PlatformAudio::open();
  auto seconds = kest::livekit::test::await_within(our_first_frame(server.url(), server.token("cycler")), 30s);
  return seconds && *seconds > 0;
}

// Figures taken once the engine's threads of the last leave have ended.
Footprint settled_footprint() {
  Footprint last = footprint();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(250ms);
    const Footprint now = footprint();
    if (now.threads == last.threads && now.descriptors == last.descriptors) return now;
    last = now;
  }
  return last;
}

void BM_HundredJoinLeaveCycles(benchmark::State& state) {
  if (!loopback_only) return state.SkipWithError("needs a network namespace of its own (run as root)");
  ServerProcess server("one");
  if (!server.ok()) return state.SkipWithError("the fake media server did not start");
  Footprint first, last;
  long trimmed_rss_kb = 0;
  for (auto _ : state) {
    if (!join_and_leave(server)) return state.SkipWithError("the first cycle saw no frame");
    first = settled_footprint();
    for (int i = 1; i < kCycles; ++i)
      if (!join_and_leave(server)) return state.SkipWithError("a cycle saw no frame");
    last = settled_footprint();
    ::malloc_trim(0);  // measured last: it changes what a later cycle would find
    trimmed_rss_kb = kest::bench::status_kb("VmRSS");
  }
  state.counters["rss_kb_after_first"] = first.rss_kb;
  state.counters["rss_kb_after_last"] = last.rss_kb;
  state.counters["rss_last_over_first"] = static_cast<double>(last.rss_kb) / first.rss_kb;
  state.counters["rss_kb_after_last_trimmed"] = trimmed_rss_kb;
  state.counters["heap_kb_after_first"] = first.heap_kb;
  state.counters["heap_kb_after_last"] = last.heap_kb;
  state.counters["heap_last_over_first"] = static_cast<double>(last.heap_kb) / first.heap_kb;
  state.counters["fds_after_first"] = first.descriptors;
  state.counters["fds_after_last"] = last.descriptors;
  state.counters["threads_after_first"] = first.threads;
  state.counters["threads_after_last"] = last.threads;
}
BENCHMARK(BM_HundredJoinLeaveCycles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


void BM_ReceiveTenStreamsCpuOursOverChromium(benchmark::State& state) {
  if (!loopback_only) return state.SkipWithError("needs a network namespace of its own (run as root)");
  ServerProcess server("ten");
  Browser browser;
  if (!server.ok()) return state.SkipWithError("the fake media server did not start");
  if (!browser.start()) return state.SkipWithError("no Chromium");
  double ours_cores = 0, ours_fps = 0, chromium_cores = 0, chromium_fps = 0;
  for (auto _ : state) {
    {
      auto connection = kest::livekit::test::connect_within(server.url(), server.token("ours"));
      if (!connection) return state.SkipWithError("our client did not join");
      kest::livekit::test::EventLog events(connection->events);
      std::vector<std::shared_ptr<kest::rtc::NativeVideoStream>> streams;
      auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
      for (std::size_t seen = 0; streams.size() < 10;) {
        auto video = events.wait_for<lk::event::TrackSubscribed>(30s, seen, [](const lk::event::TrackSubscribed& e) {
          return std::holds_alternative<lk::RemoteVideoTrack>(e.track);
        });
        if (!video) return state.SkipWithError("our client received fewer than ten videos");
        seen = *events.index_of<lk::event::TrackSubscribed>(seen) + 1;
        streams.push_back(std::make_shared<kest::rtc::NativeVideoStream>(
            std::get<lk::RemoteVideoTrack>(video->track).rtc_track(), 1));
        boost::asio::co_spawn(kest::rt::runtime().executor(), count_frames(streams.back(), frames),
                              boost::asio::detached);
      }
      std::this_thread::sleep_for(3s);  // past the first keyframes
      const auto before = frames->load();
      const double cpu = kest::bench::process_cpu_seconds();
      const auto started = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kCpuWindow);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      ours_cores = (kest::bench::process_cpu_seconds() - cpu) / seconds;
      ours_fps = (frames->load() - before) / seconds / 10;
      for (auto& stream : streams) stream->close();
      kest::livekit::test::await_within(connection->session.close(), 10s);
    }
    browser.driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "joinRoom('viewer', arguments[0], arguments[1]).then(done, e => done(String(e)));",
        {server.url(), server.token("js")});
    for (int i = 0; i < 300 && browser.videos() < 10; ++i) std::this_thread::sleep_for(100ms);
    if (browser.videos() < 10) return state.SkipWithError("the JS client received fewer than ten videos");
    std::this_thread::sleep_for(3s);
    const double decoded = browser.frames_decoded();
    const double cpu = descendants_cpu_seconds(server.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    chromium_cores = (descendants_cpu_seconds(server.pid()) - cpu) / seconds;
    chromium_fps = (browser.frames_decoded() - decoded) / seconds / 10;
  }
  state.counters["ours_cpu_cores"] = ours_cores;
  state.counters["chromium_cpu_cores"] = chromium_cores;
  state.counters["ours_over_chromium"] = ours_cores / chromium_cores;
  state.counters["ours_fps_per_stream"] = ours_fps;
  state.counters["chromium_fps_per_stream"] = chromium_fps;
}
BENCHMARK(BM_ReceiveTenStreamsCpuOursOverChromium)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Outages per run: three, or KEST_BENCH_OUTAGES.
int outages() {
  const char* text = std::getenv("KEST_BENCH_OUTAGES");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? std::min(count, 20) : 3;
}

void BM_FirstFrameAfterAnOutageOursOverJs(benchmark::State& state) {
  if (!loopback_only) return state.SkipWithError("needs a network namespace of its own (run as root)");
  constexpr auto length = 5s;
  ServerProcess server("one");
  Browser browser;
  if (!server.ok()) return state.SkipWithError("the fake media server did not start");
  if (!browser.start()) return state.SkipWithError("no Chromium");
  auto connection = kest::livekit::test::connect_within(server.url(), server.token("ours"));
  if (!connection) return state.SkipWithError("our client did not join");
  if (!browser.join_noting_frames(server.url(), server.token("js")))
    return state.SkipWithError("the JS client did not join");
  kest::livekit::test::EventLog events(connection->events);
  auto times = std::make_shared<FrameTimes>();
  std::vector<std::shared_ptr<kest::rtc::NativeVideoStream>> streams;
  std::size_t seen = 0;
  // Our client's remote videos, a new one after a full rejoin among them.
  const auto watch_new_videos = [&] {
    while (auto index = events.index_of<lk::event::TrackSubscribed>(seen)) {
      seen = *index + 1;
      const auto all = events.events();
      const auto& subscribed = std::get<lk::event::TrackSubscribed>(all[*index]);
      if (!std::holds_alternative<lk::RemoteVideoTrack>(subscribed.track)) continue;
      streams.push_back(std::make_shared<kest::rtc::NativeVideoStream>(
          std::get<lk::RemoteVideoTrack>(subscribed.track).rtc_track(), 1));
      boost::asio::co_spawn(kest::rt::runtime().executor(), stamp_frames(streams.back(), times),
                            boost::asio::detached);
    }
  };
  // What each side saw after `from`, within 60 s: seconds to the first
  // frame and to being connected again (-1: none).
  struct After {
    double ours_frame = -1, ours_connected = -1, js_frame = -1, js_connected = -1;
    bool complete() const { return ours_frame >= 0 && ours_connected >= 0 && js_frame >= 0 && js_connected >= 0; }
  };
  const auto seen_after = [&](std::chrono::system_clock::time_point from, std::size_t events_before) {
    After after;
    for (int turn = 0; turn < 6000 && !after.complete(); ++turn) {
      std::this_thread::sleep_for(10ms);
      watch_new_videos();
      if (after.ours_frame < 0) after.ours_frame = times->first_after(from);
      if (after.ours_connected < 0 && events.index_of<lk::event::Reconnected>(events_before))
        after.ours_connected = std::chrono::duration<double>(std::chrono::system_clock::now() - from).count();
      if (turn % 10 == 0 && (after.js_frame < 0 || after.js_connected < 0))
        std::tie(after.js_frame, after.js_connected) = browser.first_after(from);
    }
    return after;
  };
  std::vector<double> ours, js, ours_connected, js_connected;
  for (auto _ : state) {
    const auto joined = std::chrono::system_clock::now();
    for (int turn = 0; turn < 600 && (times->first_after(joined) < 0 || browser.first_after(joined).first < 0); ++turn) {
      std::this_thread::sleep_for(100ms);
      watch_new_videos();
    }
    if (times->first_after(joined) < 0 || browser.first_after(joined).first < 0)
      return state.SkipWithError("a client saw no frame before the outages");
    for (int i = 0; i < outages(); ++i) {
      std::this_thread::sleep_for(2s);  // frames flowing on both sides for a while
      const std::size_t before = events.size();
      server.outage(length);
      const auto back = std::chrono::system_clock::now() + length;
      const After after = seen_after(back, before);
      if (!after.complete()) return state.SkipWithError("a client was not back within 60 s of an outage");
      if (events.index_of<lk::event::Disconnected>(before)) return state.SkipWithError("our session ended");
      ours.push_back(after.ours_frame);
      js.push_back(after.js_frame);
      ours_connected.push_back(after.ours_connected);
      js_connected.push_back(after.js_connected);
    }
  }
  for (auto& stream : streams) stream->close();
  kest::livekit::test::await_within(connection->session.close(), 10s);
  state.counters["ours_s"] = median(ours);
  state.counters["js_s"] = median(js);
  state.counters["ours_over_js"] = median(ours) / median(js);
  state.counters["ours_max_s"] = std::ranges::max(ours);
  state.counters["js_max_s"] = std::ranges::max(js);
  state.counters["ours_connected_s"] = median(ours_connected);
  state.counters["js_connected_s"] = median(js_connected);
  state.counters["connected_ours_over_js"] = median(ours_connected) / median(js_connected);
}
BENCHMARK(BM_FirstFrameAfterAnOutageOursOverJs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
  // Before any thread starts; the server's process inherits both.
  ::setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  loopback_only = kest::engine::testing::enter_loopback_only_network();
  ::signal(SIGPIPE, SIG_IGN);
  kest::log::init_logging();  // KEST_LOG names a file for a join's timeline
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
