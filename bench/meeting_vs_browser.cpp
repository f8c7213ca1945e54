// The whole kest program in a meeting against the same meeting in a Chromium
// tab with the LiveKit JS client: the same fake Kest server, the same fake
// media server and the same bots, one side after the other in one run.
// kest runs offscreen, driven through its widgets into the meeting; the tab
// shows every video in a <video> of the size and place of kest's tile for it
// (cropped to fill for cameras, fitted for a screen). The servers and the
// bots' encoders run in this process, which counts for neither side.
//
// Scenarios: a gallery of nine 640x360 cameras and one 1280x720; the theater
// with a 1920x1080 screen share at 30 fps; the gallery while sending a 720p
// camera of one's own (kest's synthetic camera, Chromium's fake device).
// Reported per scenario, ours over Chromium's (all its processes, not its
// driver): CPU cores, proportional set size, and the frames shown per second
// of a video on each side (ours counted on the stage as it paints, theirs by
// requestVideoFrameCallback). The machine's load average sits beside them.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

// Before Qt's headers (through the program's process), which define "slots".
#include "fake_media_server/fake_media_server.hpp"

#include "app/kest_process.hpp"
#include "engine/web_driver.hpp"
#include "support/fake_kest_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using kest::app::testing::KestProcess;
using kest::test::FakeKestServer;
using kest::test::RecordedRequest;
using kest::test::Reply;

constexpr const char* kCode = "123456789";
constexpr const char* kRoom = "room";
constexpr auto kSettle = 3s;   // past the first keyframes and the scaler's first sizes
constexpr auto kWindow = 15s;  // measured

bool loopback_only = false;

// ---- processes --------------------------------------------------------------

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double cpu_seconds = 0;
};

std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> out;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    std::getline(in, text);
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state, skip;
    long parent = 0;
    fields >> state >> parent;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    unsigned long user = 0, system = 0;
    fields >> user >> system;
    out.push_back({std::stoi(name), static_cast<pid_t>(parent), text.substr(open + 1, close - open - 1),
                   (user + system) / ticks});
  }
  return out;
}

// `root` and every process below it, leaving out those named `skip`.
std::vector<ProcessEntry> tree(pid_t root, const std::string& skip = {}) {
  const auto all = processes();
  std::set<pid_t> inside{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (!inside.contains(p.pid) && inside.contains(p.parent)) grew = inside.insert(p.pid).second;
  }
  std::vector<ProcessEntry> out;
  for (const auto& p : all)
    if (inside.contains(p.pid) && p.pid != root && p.name != skip) out.push_back(p);
  return out;
}

double cpu_seconds(const std::vector<ProcessEntry>& group) {
  double total = 0;
  for (const auto& p : group) total += p.cpu_seconds;
  return total;
}

// Proportional set size: a page shared by n processes counts 1/n in each, so
// the sum over a group is what the group holds.
long pss_kb(const std::vector<ProcessEntry>& group) {
  long total = 0;
  for (const auto& p : group) {
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
  }
  return total;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

template <class Done>
bool eventually(Done done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// ---- the meeting --------------------------------------------------------------

struct Scenario {
  std::vector<kest::test::BotSpec> bots;
  bool theater = false;
  bool own_camera = false;
  std::size_t videos = 0;  // shown on each side
};

Scenario gallery(bool own_camera) {
  Scenario scenario{.own_camera = own_camera, .videos = own_camera ? 11u : 10u};
  for (int i = 0; i < 10; ++i) {
    kest::test::BotSpec bot{.identity = "camera" + std::to_string(i), .camera = true};
    if (i == 9) bot.camera_size = {1280, 720, 30};
    scenario.bots.push_back(bot);
  }
  return scenario;
}

Scenario theater() {
  return {.bots = {{.identity = "presenter", .camera = false, .screen_share = true, .screen_size = {1920, 1080, 30}}},
          .theater = true,
          .videos = 1};
}

// The Kest server as far as joining needs one; kest joins as "kest", sending
// 720p video when `hd`.
void serve_meeting(FakeKestServer& kest, kest::test::FakeMediaServer& media, bool hd, const std::string& client_js) {
  kest.on("GET", "/", Reply::text("<!doctype html><html><body style=\"margin:0;background:#000\">"
                                  "<script src=\"/livekit-client.js\"></script></body></html>"));
  kest.on("GET", "/livekit-client.js", Reply::text(client_js, 200, "text/javascript"));
  kest.on("GET", "/api/v1/hello",
          Reply::json(R"({"app":"kest","name":"Bench","version":"1","csrf":"token-1","me":null,)"
                      R"("registration":false,"setup":false})"));
  kest.on("GET", std::string("/api/v1/m/") + kCode,
          Reply::json(Json{{"code", kCode},
                           {"pretty", "123 456 789"},
                           {"topic", "Bench"},
                           {"host", "Bot"},
                           {"needsPasscode", false},
                           {"owner", false},
                           {"signedIn", false},
                           {"name", ""},
                           {"signalPort", media.port()},
                           {"hostVideo", true},
                           {"participantVideo", true},
                           {"muteOnEntry", true},
                           {"prefs", {{"hd", hd}}}}
                          .dump()));
  const std::string meeting = std::string("/api/m/") + kCode;
  kest.on("POST", meeting + "/join", [&media](const RecordedRequest&) {
    return Reply::json(Json{{"state", "in"},
                            {"token", media.token(kRoom, "kest", "Kest")},
                            {"room", kRoom},
                            {"identity", "kest"},
                            {"message", ""}}
                           .dump());
  });
  kest.on("POST", meeting + "/do", Reply::json("{}"));
  kest.on("POST", meeting + "/presence", Reply::json("{}"));
  kest.on("GET", meeting + "/chat", Reply::json(R"({"messages":[]})"));
}

// What one side showed over the window.
struct Side {
  double cores = 0;
  long pss_kb = 0;
  double fps = 0;  // per video shown
  std::size_t videos = 0;
  double load = 0;
};

double number(const Json& value) { return value.is_number() ? value.get<double>() : 0; }

// Frames per second of each video from two counts `seconds` apart.
void add_rates(Side& side, const Json& before, const Json& after, double seconds) {
  double total = 0;
  for (const auto& [key, count] : after.items()) {
    const double frames = number(count) - number(before.value(key, Json()));
    if (frames <= 0) continue;
    total += frames;
    ++side.videos;
  }
  side.fps = side.videos ? total / seconds / side.videos : 0;
}

// Measures `group` (read afresh each time) over the window; `frames` reads
// the counts of frames shown per video.
template <class Group, class Frames>
Side measure(Group group, Frames frames) {
  std::this_thread::sleep_for(kSettle);
  Side side;
  side.load = load_average();
  const Json before = frames();
  const double cpu = cpu_seconds(group());
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow / 2);
  side.pss_kb = pss_kb(group());
  std::this_thread::sleep_for(kWindow / 2);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  side.cores = (cpu_seconds(group()) - cpu) / seconds;
  add_rates(side, before, frames(), seconds);
  return side;
}

std::size_t pictures_on(const Json& stage) {
  std::size_t count = 0;
  for (const auto& tile : stage.value("tiles", Json::array())) count += tile.value("picture", false) ? 1 : 0;
  for (const char* screen : {"share", "theater"})
    if (stage.contains(screen) && stage[screen].is_object() && stage[screen].value("picture", false)) ++count;
  return count;
}

Json rect(const Json& place, const char* fit) {
  return {{"x", place["x"]}, {"y", place["y"]}, {"w", place["w"]}, {"h", place["h"]}, {"fit", fit}};
}

// Where the stage shows each video: {"camera0": rect, ..., "self": rect,
// "screen": rect}, for the tab to show its videos the same.
Json layout_of(const Json& stage) {
  Json layout = Json::object();
  for (const auto& tile : stage.value("tiles", Json::array()))
    if (tile.value("picture", false))
      layout[tile.value("key", "") == "kest" ? "self" : tile.value("key", "")] = rect(tile, "cover");
  for (const char* screen : {"share", "theater"})
    if (stage.contains(screen) && stage[screen].is_object()) layout["screen"] = rect(stage[screen], "contain");
  return layout;
}

// kest joins by the meeting's ID from its welcome screen and is measured;
// the stage's layout is kept in `layout`.
std::optional<Side> run_ours(const Scenario& scenario, const std::string& base, Json& layout, std::string& failure) {
  char folder_template[] = "/tmp/kest-bench-XXXXXX";
  if (!::mkdtemp(folder_template)) return failure = "no folder", std::nullopt;
  const fs::path folder = folder_template;
  fs::create_directories(folder / "config");
  std::vector<std::string> env{"KEST_ICE_ADDRESSES=127.0.0.1"};
  if (scenario.own_camera) env.push_back("KEST_FAKE_CAMERA=1");
  std::optional<Side> side;
  {
    KestProcess kest({.config = folder / "config", .log = folder / "kest.log", .driven = true, .env = env});
    const auto ask = [&kest](Json command) { return kest.command(std::move(command)); };
    for (const Json& step : {Json{{"do", "click"}, {"id", "welcome-join"}},
                             Json{{"do", "type"}, {"id", "join-link"}, {"text", "123-456-789"}},
                             Json{{"do", "type"}, {"id", "join-server"}, {"text", base}},
                             Json{{"do", "type"}, {"id", "join-name"}, {"text", "Kest"}},
                             Json{{"do", "click"}, {"id", "join-submit"}}}) {
      if (auto failed = ask(step); !failed.empty()) return failure = "kest: " + failed, std::nullopt;
    }
    bool in = false, pressed = false;
    for (int turn = 0; turn < 60 && !in; ++turn) {
      in = ask({{"do", "wait"}, {"id", "btn-leave"}, {"ms", 400}}).empty();
      if (!in && !pressed && ask({{"do", "wait"}, {"id", "join-now"}, {"ms", 100}}).empty())
        pressed = ask({{"do", "click"}, {"id", "join-now"}}).empty();
    }
    if (!in) return failure = "kest did not join", std::nullopt;
    Json stage;
    if (!eventually([&] { return pictures_on(stage = kest.ask({{"do", "stage"}})) >= scenario.videos; }, 60s))
      return failure = "kest shows " + stage.dump(), std::nullopt;
    layout = layout_of(stage);
    const pid_t pid = kest.pid();
    side = measure(
        [pid] {
          auto group = tree(pid);
          for (const auto& p : processes())
            if (p.pid == pid) group.push_back(p);
          return group;
        },
        [&kest] { return kest.ask({{"do", "frames"}}).value("frames", Json::object()); });
    if (side->videos < scenario.videos) failure = "kest showed frames of " + std::to_string(side->videos) + " videos";
    ask({{"do", "click"}, {"id", "btn-leave"}});
    ask({{"do", "click"}, {"id", "leave-me"}, {"ms", 2000}});
  }
  fs::remove_all(folder);
  return side;
}

// The tab's page: joins, shows every video where `layout` says and counts
// the frames each shows.
constexpr const char* kJoinScript = R"JS(
const done = arguments[arguments.length - 1];
const [url, token, layout, camera] = arguments;
(async () => {
  const L = LivekitClient;
  window.shown = {};
  const place = (key, track) => {
    const at = layout[key];
    if (!at) return;
    const video = track.attach();
    video.muted = true;
    Object.assign(video.style, {position: 'absolute', left: at.x + 'px', top: at.y + 'px',
                                width: at.w + 'px', height: at.h + 'px', objectFit: at.fit});
    document.body.appendChild(video);
    shown[key] = 0;
    const count = () => { shown[key] = (shown[key] || 0) + 1; video.requestVideoFrameCallback(count); };
    video.requestVideoFrameCallback(count);
  };
  const room = new L.Room({singlePeerConnection: false, adaptiveStream: false, dynacast: false,
                           publishDefaults: {simulcast: false, videoCodec: 'vp8'}});
  room.on(L.RoomEvent.TrackSubscribed, (track, publication, participant) => {
    if (track.kind !== 'video') return;
    place(publication.source === L.Track.Source.ScreenShare ? 'screen' : participant.identity, track);
  });
  await room.connect(url, token, {autoSubscribe: true});
  if (camera) {
    const publication = await room.localParticipant.setCameraEnabled(true,
        {resolution: {width: 1280, height: 720, frameRate: 30}});
    place('self', publication.track);
  }
  window.room = room;
  return 'joined';
})().then(done, e => done(String(e)));
)JS";

std::optional<Side> run_chromium(const Scenario& scenario, const std::string& base, const std::string& url,
                                 const std::string& token, const Json& layout, std::string& failure) {
  kest::engine::testing::WebDriver driver({"--window-size=1280,800", "--use-fake-device-for-media-stream",
                                           "--use-fake-ui-for-media-stream"});
  if (!driver.ok() || !driver.navigate(base + "/")) return failure = "no Chromium: " + driver.failure(), std::nullopt;
  const Json joined = driver.execute_async(kJoinScript, {url, token, layout, scenario.own_camera});
  if (joined != "joined") return failure = "the tab did not join: " + joined.dump(), std::nullopt;
  const auto frames = [&driver] {
    const Json shown = driver.execute("return window.shown || {};");
    return shown.is_object() ? shown : Json::object();
  };
  const auto showing = [&] {
    std::size_t count = 0;
    const Json shown = frames();
    for (const auto& [key, value] : shown.items()) count += number(value) > 0 ? 1 : 0;
    return count;
  };
  if (!eventually([&] { return showing() >= scenario.videos; }, 60s))
    return failure = "the tab shows " + frames().dump(), std::nullopt;
  const pid_t self = ::getpid();
  Side side = measure([self] { return tree(self, "chromedriver"); }, frames);
  if (side.videos < scenario.videos) failure = "the tab showed frames of " + std::to_string(side.videos) + " videos";
  driver.execute_async("const done = arguments[0]; room.disconnect().then(() => done(0), () => done(0));");
  return side;
}

void BM_WholeMeetingOursOverChromium(benchmark::State& state, Scenario scenario) {
  if (!loopback_only) return state.SkipWithError("needs a network namespace of its own (run as root)");
  std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
  if (!bundle) return state.SkipWithError("the LiveKit JS client is missing: run scripts/setup");
  const std::string client_js{std::istreambuf_iterator<char>(bundle), std::istreambuf_iterator<char>()};
  // Nobody watches the camera a side sends; without dynacast each side
  // encodes it all along, as the tab does with dynacast off.
  kest::test::FakeMediaServer media({.dynacast = false});
  const std::string code = kCode;
  media.set_room_metadata(
      kRoom, Json{{"code", code}, {"topic", "Bench"}, {"state", {{"theater", scenario.theater}}}}.dump());
  for (const auto& bot : scenario.bots) media.add_bot(kRoom, bot);
  FakeKestServer kest;
  serve_meeting(kest, media, scenario.own_camera, client_js);
  std::optional<Side> ours, chromium;
  std::string failure;
  for (auto _ : state) {
    Json layout;
    ours = run_ours(scenario, kest.base(), layout, failure);
    if (!ours || !failure.empty()) return state.SkipWithError(failure.c_str());
    // The tab meets the same room without kest in it.
    if (!eventually([&] { return !std::ranges::count(media.participants(kRoom), "kest"); }, 15s))
      return state.SkipWithError("kest did not leave");
    chromium = run_chromium(scenario, kest.base(), media.url(), media.token(kRoom, "tab", "Tab"), layout, failure);
    if (!chromium || !failure.empty()) return state.SkipWithError(failure.c_str());
  }
  state.counters["ours_cores"] = ours->cores;
  state.counters["chromium_cores"] = chromium->cores;
  state.counters["cores_ours_over_chromium"] = ours->cores / chromium->cores;
  state.counters["ours_pss_mb"] = ours->pss_kb / 1024.0;
  state.counters["chromium_pss_mb"] = chromium->pss_kb / 1024.0;
  state.counters["pss_ours_over_chromium"] = static_cast<double>(ours->pss_kb) / chromium->pss_kb;
  state.counters["ours_fps"] = ours->fps;
  state.counters["chromium_fps"] = chromium->fps;
  state.counters["ours_videos"] = static_cast<double>(ours->videos);
  state.counters["chromium_videos"] = static_cast<double>(chromium->videos);
  state.counters["load_ours"] = ours->load;
  state.counters["load_chromium"] = chromium->load;
}
BENCHMARK_CAPTURE(BM_WholeMeetingOursOverChromium, gallery, gallery(false))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WholeMeetingOursOverChromium, theater, theater())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WholeMeetingOursOverChromium, gallery_sending_720p, gallery(true))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the servers, kest and Chromium all live in this
  // namespace, on loopback.
  ::setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  loopback_only = kest::engine::testing::enter_loopback_only_network();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
