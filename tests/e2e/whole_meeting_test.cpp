// One meeting on real components: two kest programs (offscreen, each with a
// configuration folder of its own and the test run's keyring, worked through
// their widgets by the UI driver), the LiveKit JS client in headless
// Chromium, the fake Kest server and the fake media server, all on loopback
// in a network namespace of the test's own.
//
// Cy (the browser, with a camera of one colour) is in first. Ann (kest, the
// host by the room's roles) joins; Bo (kest) lands in the waiting room and
// Ann admits him. Each kest window then shows the other two cameras, a chat
// message and a reaction from each of the three reach the other two, Ann
// shares a screen of a private display that Bo and Cy see, and Bo, Cy and
// Ann leave, in that order. Screenshots go to screenshots/whole_meeting.
//
// A second meeting, of Ann (kest) and Cy (the browser), goes through a 5 s
// outage of the media server: both see and hear each other again after it,
// and neither left.

#include <gtest/gtest.h>

// Before Qt, which defines "slots".
#include "fake_media_server/fake_media_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <nlohmann/json.hpp>

#include "app/kest_process.hpp"
#include "e2e/shared_screen.hpp"
#include "engine/audio/private_sound_devices.hpp"
#include "engine/web_driver.hpp"
#include "fake_media_server/js_client_page.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using app::testing::KestProcess;
using test::FakeKestServer;
using test::RecordedRequest;
using test::Reply;

constexpr const char* code = "123456789";
constexpr const char* room = "room";
// Orange, in none of the synthetic camera's bars.
constexpr std::uint32_t browser_colour = 0xE07820;
constexpr std::uint32_t screen_left = 0x2090A0;
constexpr std::uint32_t screen_right = 0xC03060;
const std::string meeting = std::string("/api/m/") + code;

template <class Done>
bool eventually(Done done, std::chrono::milliseconds within = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Y4M film of one picture in `rgb` (BT.601, studio range), which
// Chromium's fake camera plays in a loop.
void write_camera_film(const fs::path& path, std::uint32_t rgb) {
  const double r = (rgb >> 16 & 0xFF) / 255.0, g = (rgb >> 8 & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
  const auto byte = [](double value) { return static_cast<char>(static_cast<unsigned char>(value + 0.5)); };
  const char y = byte(16 + 65.481 * r + 128.553 * g + 24.966 * b);
  const char u = byte(128 - 37.797 * r - 74.203 * g + 112.0 * b);
  const char v = byte(128 + 112.0 * r - 93.786 * g - 18.214 * b);
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W640 H360 F30:1 Ip A1:1 C420jpeg\nFRAME\n"
      << std::string(640 * 360, y) << std::string(320 * 180, u) << std::string(320 * 180, v);
}

// A WAV file of one second of a steady tone, which Chromium's fake
// microphone plays in a loop (a whole number of periods: no click at the seam).
void write_tone(const fs::path& path, int frequency) {
  constexpr std::uint32_t rate = 48000;
  const auto word = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  word(out, 36 + rate * 2, 4);
  out << "WAVEfmt ";
  word(out, 16, 4);
  word(out, 1, 2);  // PCM
  word(out, 1, 2);  // mono
  word(out, rate, 4);
  word(out, rate * 2, 4);
  word(out, 2, 2);
  word(out, 16, 2);
  out << "data";
  word(out, rate * 2, 4);
  engine::testing::Tone tone(frequency, rate);
  std::vector<std::int16_t> samples(rate);
  tone.fill(samples.data(), samples.size(), 1);
  for (const std::int16_t sample : samples) word(out, static_cast<std::uint16_t>(sample), 2);
}

// The LiveKit JS client's bundle; empty when it is missing.
std::string client_bundle() {
  std::ifstream bundle(KEST_LIVEKIT_CLIENT_JS);
  return {std::istreambuf_iterator<char>(bundle), std::istreambuf_iterator<char>()};
}
constexpr const char* page = "<!doctype html><html><body><script src=\"/livekit-client.js\"></script></body></html>";

// Lossy video and colour conversions: within about a sixth of each channel.
bool near(const QColor& seen, std::uint32_t rgb) {
  return std::abs(seen.red() - int(rgb >> 16 & 0xFF)) <= 40 && std::abs(seen.green() - int(rgb >> 8 & 0xFF)) <= 40 &&
         std::abs(seen.blue() - int(rgb & 0xFF)) <= 40;
}

bool near(const Json& rgb_array, std::uint32_t rgb) {
  if (!rgb_array.is_array() || rgb_array.size() < 3) return false;
  return near(QColor(rgb_array[0].get<int>(), rgb_array[1].get<int>(), rgb_array[2].get<int>()), rgb);
}

std::string describe(const QColor& colour) {
  return std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," + std::to_string(colour.blue());
}

QPoint at(const Json& rect, double x, double y) {
  return QPoint(int(rect["x"].get<double>() + rect["w"].get<double>() * x),
                int(rect["y"].get<double>() + rect["h"].get<double>() * y));
}

std::optional<Json> tile_of(const Json& stage, const std::string& key) {
  if (!stage.contains("tiles")) return std::nullopt;
  for (const Json& tile : stage["tiles"])
    if (tile.value("key", "") == key) return tile;
  return std::nullopt;
}

// The synthetic camera's moving bars across the middle of a tile: a yellow
// one and a magenta one somewhere along the line.
bool shows_bars(const QImage& shot, const Json& tile) {
  bool yellow = false, magenta = false;
  const int y = at(tile, 0, 0.5).y();
  for (int x = at(tile, 0.08, 0).x(); x < at(tile, 0.92, 0).x(); x += 2) {
    const QColor c = shot.pixelColor(x, y);
    yellow = yellow || (c.red() > 110 && c.green() > 110 && c.blue() < 140);
    magenta = magenta || (c.red() > 110 && c.green() < 100 && c.blue() > 110);
  }
  return yellow && magenta;
}

// A kest program of the meeting, with its folder of configuration, log and
// screenshots.
struct Party {
  // `env`: more of the program's environment, e.g. its sound devices.
  Party(std::string identity_, std::string name_, const fs::path& root, std::vector<std::string> env = {})
      : identity(std::move(identity_)), name(std::move(name_)), folder(root / identity) {
    fs::create_directories(folder / "config");
    env.insert(env.begin(), {"KEST_ICE_ADDRESSES=127.0.0.1", "KEST_FAKE_CAMERA=1"});
    process = std::make_unique<KestProcess>(KestProcess::Options{
        .config = folder / "config", .log = folder / "kest.log", .driven = true, .env = std::move(env)});
  }

  std::string command(Json command) { return process->command(std::move(command)); }
  std::string click(const std::string& id, int ms = 15000) {
    return command({{"do", "click"}, {"id", id}, {"ms", ms}});
  }
  bool shows(const std::string& id, int ms) { return command({{"do", "wait"}, {"id", id}, {"ms", ms}}).empty(); }

  // Joins by ID from the welcome screen under the party's name and goes on
  // from the pre-join screen when one is shown, until `reached` is shown.
  ::testing::AssertionResult join(const std::string& server, const std::string& reached) {
    for (const Json& step :
         {Json{{"do", "click"}, {"id", "welcome-join"}},
          Json{{"do", "type"}, {"id", "join-link"}, {"text", "123-456-789"}},
          Json{{"do", "type"}, {"id", "join-server"}, {"text", server}},
          Json{{"do", "type"}, {"id", "join-name"}, {"text", name}}, Json{{"do", "click"}, {"id", "join-submit"}}}) {
      if (auto failed = command(step); !failed.empty()) return ::testing::AssertionFailure() << failed;
    }
    bool pressed = false;
    for (int turn = 0; turn < 60; ++turn) {
      if (shows(reached, 400)) return ::testing::AssertionSuccess();
      if (!pressed && shows("join-now", 100)) pressed = click("join-now").empty();
    }
    return ::testing::AssertionFailure() << identity << " never showed " << reached;
  }

  // The stage as last painted, its picture saved as `shot`.png.
  Json stage(const std::string& shot) {
    return process->ask({{"do", "stage"}, {"png", (folder / (shot + ".png")).string()}});
  }
  QImage picture(const std::string& shot) const {
    return QImage(QString::fromStdString((folder / (shot + ".png")).string()));
  }

  Json texts(const std::string& id) {
    const Json answer = process->ask({{"do", "texts"}, {"id", id}});
    return answer.value("texts", Json::array());
  }

  const std::string identity;
  const std::string name;
  const fs::path folder;
  std::unique_ptr<KestProcess> process;
};

// The Kest server of the meeting, as far as the meeting needs one: who sends
// a request is told by the cookie the join answer set; chat goes on to
// everyone through the media server, as data of the topic "kest"; Bo waits in
// the lobby until the host admits him.
class MeetingServer {
 public:
  MeetingServer(FakeKestServer& kest, test::FakeMediaServer& media, const std::string& page,
                const std::string& client_js)
      : kest_(kest), media_(media) {
    kest.on("GET", "/", Reply::text(page));
    kest.on("GET", "/livekit-client.js", Reply::text(client_js, 200, "text/javascript"));
    kest.on("GET", "/api/v1/hello",
            Reply::json(R"({"app":"kest","name":"Test","version":"1","csrf":"token-1","me":null,)"
                        R"("registration":false,"setup":false})"));
    kest.on("GET", std::string("/api/v1/m/") + code,
            Reply::json(std::string(R"({"code":")") + code +
                        R"(","pretty":"123 456 789","topic":"Standup","host":"Ann Lee","needsPasscode":false,)"
                        R"("owner":false,"signedIn":false,"name":"","signalPort":)" +
                        std::to_string(media.port()) +
                        R"(,"hostVideo":true,"participantVideo":true,"muteOnEntry":false})"));
    kest.on("POST", meeting + "/join", [this](const RecordedRequest& r) { return join(r); });
    kest.on("GET", meeting + "/lobby", [this](const RecordedRequest& r) { return lobby(r); });
    kest.on("POST", meeting + "/do", [this](const RecordedRequest& r) { return act(r); });
    kest.on("POST", meeting + "/presence", Reply::json("{}"));
    kest.on("GET", meeting + "/chat", Reply::json(R"({"messages":[]})"));
    kest.on("POST", meeting + "/chat", [this](const RecordedRequest& r) { return chat(r); });
  }

  static std::string who(const RecordedRequest& request) {
    const std::string cookies = request.header("Cookie").value_or("");
    const auto start = cookies.find("who=");
    if (start == std::string::npos) return {};
    return cookies.substr(start + 4, cookies.find(';', start) - start - 4);
  }

  // The meeting's requests as "who what", in order: "ann leave", "bo here:false", ...
  std::vector<std::string> leaves() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& request : kest_.requests()) {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object()) continue;
      if (request.path() == meeting + "/do" && body.value("action", "") == "leave")
        lines.push_back(who(request) + " leave");
      if (request.path() == meeting + "/presence" && body.value("here", true) == false)
        lines.push_back(who(request) + " absent");
    }
    return lines;
  }

 private:
  Reply entry(const std::string& identity, const std::string& name) const {
    return Reply::json(R"({"state":"in","token":")" + media_.token(room, identity, name) + R"(","room":")" + room +
                       R"(","identity":")" + identity + R"(","message":""})");
  }

  Reply join(const RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    const std::string name = body.is_object() ? body.value("name", "") : "";
    const std::string identity = name == "Ann Lee" ? "ann" : name == "Bo Guest" ? "bo" : "";
    if (identity.empty()) return Reply::json(R"({"error":"not invited"})", 403);
    Reply reply = identity == "ann" ? entry("ann", name)
                                    : Reply::json(R"({"state":"waiting","token":"","room":"","identity":"",)"
                                                  R"("message":"The host will let you in soon."})");
    reply.set_cookies = {"who=" + identity + "; Path=/"};
    // The host hears that someone waits.
    if (identity == "bo")
      media_.send_data(room, {.payload = R"({"type":"waiting"})", .topic = "kest", .destination_identities = {"ann"}});
    return reply;
  }

  Reply lobby(const RecordedRequest& request) const {
    if (who(request) == "bo" && admitted_) return entry("bo", "Bo Guest");
    return Reply::json(R"({"state":"waiting","token":"","room":"","identity":"","message":"Still waiting."})");
  }

  Reply act(const RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return Reply::json(R"({"error":"bad action"})", 400);
    const std::string action = body.value("action", "");
    if (action == "waiting") {
      return Reply::json(admitted_ ? R"({"waiting":[]})" : R"({"waiting":[{"identity":"bo","name":"Bo Guest"}]})");
    }
    if (action == "admit" && who(request) == "ann" && body.value("target", "") == "bo") admitted_ = true;
    return Reply::json("{}");
  }

  Reply chat(const RecordedRequest& request) {
    const std::string from = who(request);
    const Json body = Json::parse(request.body, nullptr, false);
    if (from.empty() || !body.is_object()) return Reply::json(R"({"error":"who are you"})", 403);
    const Json message = {{"id", ++chat_ids_},
                          {"from", from},
                          {"fromName", from},
                          {"to", "everyone"},
                          {"body", body.value("body", "")},
                          {"at", "2026-01-01T00:00:00Z"}};
    media_.send_data(room, {.payload = Json{{"type", "chat"}, {"message", message}}.dump(), .topic = "kest"});
    return Reply::json(Json{{"message", message}}.dump());
  }

  FakeKestServer& kest_;
  test::FakeMediaServer& media_;
  std::atomic<bool> admitted_ = false;
  std::atomic<int> chat_ids_ = 0;
};

// The LiveKit JS client in headless Chromium, on a page of the Kest server.
class Browser {
 public:
  // `flags`: more of Chromium's, e.g. the file its microphone plays.
  explicit Browser(const fs::path& camera_film, std::vector<std::string> flags = {})
      : driver_([&] {
          flags.insert(flags.begin(), {"--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                       "--use-file-for-fake-video-capture=" + camera_film.string()});
          return flags;
        }()) {}

  bool open(const std::string& base) {
    if (!driver_.ok() || !driver_.navigate(base + "/")) return false;
    return driver_.execute(std::string(test::kPageScript) + "return typeof LivekitClient;") == "object";
  }
  std::string failure() const { return driver_.failure(); }

  // Runs `body` (an async function body that may use `args`): what it returns, or {"error": ...}.
  Json run(std::string_view body, const Json& args = Json::array()) {
    const std::string script =
        "const done = arguments[arguments.length - 1]; const args = arguments;\n"
        "(async () => {\n" +
        std::string(body) + "\n})().then(done, e => done({error: String(e)}));";
    return driver_.execute_async(script, args);
  }
  Json received() { return run("return await received('cy');"); }

  // The picture a received video shows now, a quarter of its size, saved as
  // a PNG; false when there is none.
  bool save_picture(const std::string& key, const fs::path& png) {
    const Json shown =
        run("const entry = clients.cy.videos[args[0]]; if (!entry || !entry.video.videoWidth) return {};"
            "const canvas = document.createElement('canvas');"
            "canvas.width = entry.video.videoWidth / 4; canvas.height = entry.video.videoHeight / 4;"
            "canvas.getContext('2d').drawImage(entry.video, 0, 0, canvas.width, canvas.height);"
            "return {png: canvas.toDataURL('image/png').split(',')[1]};",
            {key});
    if (!shown.contains("png")) return false;
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(shown["png"].get<std::string>()));
    return QImage::fromData(bytes, "PNG").save(QString::fromStdString(png.string()));
  }

  void print_log() {
    if (!driver_.ok()) return;
    for (const auto& line : driver_.execute("return clientLog;")) std::cerr << "js: " << line.dump() << "\n";
  }

 private:
  engine::testing::WebDriver driver_;
};

int decoded(const Json& received, const std::string& key) {
  if (!received.contains("videos") || !received["videos"].contains(key)) return 0;
  return received["videos"][key].value("decoded", 0);
}

bool received_data(const Json& received, const std::string& topic, const std::string& from, const std::string& part) {
  if (!received.contains("data")) return false;
  for (const Json& data : received["data"])
    if (data.value("topic", "") == topic && data.value("from", "") == from &&
        data.value("text", "").find(part) != std::string::npos)
      return true;
  return false;
}

// Who is in the room, sorted: a program that lost its connection joins again
// at the end of the order.
std::vector<std::string> members(const test::FakeMediaServer& media) {
  auto identities = media.participants(room);
  std::ranges::sort(identities);
  return identities;
}

bool holds(const Json& texts, const std::string& text) {
  for (const Json& entry : texts)
    if (entry == text) return true;
  return false;
}

TEST(WholeMeeting, TwoKestsAndABrowserSeeEachOtherChatReactShareAScreenAdmitFromTheLobbyAndLeave) {
  // Before any thread: every server, program and browser of the test lives
  // in this namespace, on loopback.
  if (!engine::testing::enter_loopback_only_network())
    GTEST_SKIP() << "needs a network namespace of its own (run as root)";
  const fs::path root = fs::current_path() / "screenshots" / "whole_meeting";
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string client_js = client_bundle();
  ASSERT_FALSE(client_js.empty()) << "the LiveKit JS client is missing: run scripts/setup";

  // Ann's screen: a private display of two colours, which kest captures.
  SharedScreen screen(screen_left, screen_right);
  ASSERT_TRUE(screen.ready()) << "no private X display";

  test::FakeMediaServer media;
  media.set_room_metadata(room, std::string(R"({"code":")") + code + R"(","topic":"Standup","roles":{"ann":"host"}})");
  FakeKestServer kest;
  MeetingServer server(kest, media, page, client_js);

  // Cy joins from the browser and turns the camera on.
  write_camera_film(root / "cy-camera.y4m", browser_colour);
  Browser cy(root / "cy-camera.y4m");
  ASSERT_TRUE(cy.open(kest.base())) << cy.failure();
  const Json cy_joined = cy.run("return {sid: await joinRoom(args[0], args[1], args[2])};",
                                {"cy", media.url(), media.token(room, "cy", "Cy")});
  ASSERT_TRUE(cy_joined.contains("sid")) << cy_joined.dump();
  const Json camera_on = cy.run("await clients.cy.room.localParticipant.setCameraEnabled(true); return {ok: true};");
  ASSERT_TRUE(camera_on.value("ok", false)) << camera_on.dump();

  Party ann("ann", "Ann Lee", root);
  Party bo("bo", "Bo Guest", root);
  ASSERT_TRUE(ann.process->started() && bo.process->started());
  // Whatever fails, the programs' own account and the browser's are at hand.
  struct Accounts {
    Party& ann;
    Party& bo;
    Browser& cy;
    ~Accounts() {
      if (!::testing::Test::HasFailure()) return;
      std::cerr << "kest logs: " << ann.folder / "kest.log"
                << " " << bo.folder / "kest.log"
                << "\n";
      cy.print_log();
    }
  } accounts{ann, bo, cy};

  // Ann, the host, goes straight in.
  ASSERT_TRUE(ann.join(kest.base(), "btn-leave"));
  ASSERT_TRUE(media.wait_for_participants(room, 2, 30s));

  // Bo lands in the waiting room; Ann hears of it, opens the participants
  // and admits him; his next look at the lobby lets him in.
  ASSERT_TRUE(bo.join(kest.base(), "lobby-detail"));
  EXPECT_EQ(bo.texts("lobby-title"), Json::array({"Please wait, the host will let you in soon"}));
  EXPECT_EQ(bo.texts("lobby-detail"), Json::array({"The host will let you in soon."}));
  EXPECT_EQ(bo.command(
                {{"do", "grab"}, {"id", "lobby-title"}, {"window", true}, {"png", (bo.folder / "lobby.png").string()}}),
            "");
  Json ann_stage;
  EXPECT_TRUE(eventually(
      [&] {
        ann_stage = ann.stage("told");
        return holds(ann_stage.value("notices", Json::array()), "Someone is waiting to be let in.");
      },
      15s))
      << ann_stage.dump();
  EXPECT_EQ(members(media), (std::vector<std::string>{"ann", "cy"}));
  ASSERT_EQ(ann.click("btn-people"), "");
  EXPECT_EQ(
      ann.command(
          {{"do", "grab"}, {"id", "admit-bo"}, {"window", true}, {"png", (ann.folder / "lobby-list.png").string()}}),
      "");
  ASSERT_EQ(ann.click("admit-bo"), "");
  ASSERT_TRUE(bo.shows("btn-leave", 30000)) << "Bo was not let in";
  ASSERT_TRUE(eventually([&] { return members(media) == std::vector<std::string>{"ann", "bo", "cy"}; }));

  // Each kest window shows the two others' cameras: the other kest's
  // synthetic bars and Cy's orange.
  for (auto [party, other] : {std::pair{&ann, &bo}, std::pair{&bo, &ann}}) {
    Json stage;
    QImage shot;
    const auto sees_both = [&] {
      stage = party->stage("call");
      shot = party->picture("call");
      const auto peer = tile_of(stage, other->identity);
      const auto browser = tile_of(stage, "cy");
      return peer && browser && peer->value("picture", false) && browser->value("picture", false) &&
             shows_bars(shot, *peer) && near(shot.pixelColor(at(*browser, 0.5, 0.5)), browser_colour);
    };
    EXPECT_TRUE(eventually(sees_both)) << party->identity << " sees " << stage.dump() << "; Cy's tile centre: "
                                       << (tile_of(stage, "cy")
                                               ? describe(shot.pixelColor(at(*tile_of(stage, "cy"), 0.5, 0.5)))
                                               : "no tile");
  }
  // And the browser both kest cameras.
  Json at_cy;
  EXPECT_TRUE(eventually([&] {
    at_cy = cy.received();
    return decoded(at_cy, "ann/camera") >= 10 && decoded(at_cy, "bo/camera") >= 10;
  })) << at_cy.dump();
  EXPECT_TRUE(cy.save_picture("ann/camera", root / "cy-sees-ann.png"));
  EXPECT_TRUE(cy.save_picture("bo/camera", root / "cy-sees-bo.png"));

  // Chat: one message from each, through the Kest server, seen by the others.
  ASSERT_EQ(ann.click("btn-chat"), "");
  ASSERT_EQ(ann.command({{"do", "type"}, {"id", "chat-input"}, {"text", "Hello from Ann"}, {"enter", true}}), "");
  ASSERT_EQ(bo.click("btn-chat"), "");
  ASSERT_EQ(bo.command({{"do", "type"}, {"id", "chat-input"}, {"text", "Hello from Bo"}, {"enter", true}}), "");
  const Json sent = cy.run(
      "document.cookie = 'who=cy; path=/';"
      "const answer = await fetch(args[0], {method: 'POST', headers: {'Content-Type': 'application/json'},"
      "  body: JSON.stringify({to: 'everyone', body: 'Hello from Cy'})});"
      "return {status: answer.status};",
      {meeting + "/chat"});
  EXPECT_EQ(sent.value("status", 0), 200) << sent.dump();
  for (Party* party : {&ann, &bo}) {
    Json bodies;
    EXPECT_TRUE(eventually(
        [&] {
          bodies = party->texts("chat-body");
          return holds(bodies, "Hello from Ann") && holds(bodies, "Hello from Bo") && holds(bodies, "Hello from Cy");
        },
        15s))
        << party->identity << " shows " << bodies.dump();
    EXPECT_EQ(
        party->command(
            {{"do", "grab"}, {"id", "chat-input"}, {"window", true}, {"png", (party->folder / "chat.png").string()}}),
        "");
  }
  EXPECT_TRUE(eventually(
      [&] {
        at_cy = cy.received();
        return received_data(at_cy, "kest", "", "Hello from Ann") && received_data(at_cy, "kest", "", "Hello from Bo");
      },
      15s))
      << at_cy.dump();

  // Reactions: Ann 👍, Bo 🎉, Cy 😮, each on its sender's tile at the others
  // and in the browser's data. They travel lossy: whoever's was not seen
  // reacts again, a few times at most.
  const std::string thumbs = "\U0001F44D", party_popper = "\U0001F389", wow = "\U0001F62E";
  const auto badge = [](const Json& stage, const std::string& key) {
    const auto tile = tile_of(stage, key);
    return tile ? tile->value("badge", "") : std::string();
  };
  Json ann_sees, bo_sees;
  bool ann_seen = false, bo_seen = false, cy_seen = false;
  for (int round = 0; round < 5 && !(ann_seen && bo_seen && cy_seen); ++round) {
    if (!ann_seen) {
      EXPECT_EQ(ann.click("btn-react"), "");
      EXPECT_EQ(ann.click("react-1"), "");
    }
    if (!bo_seen) {
      EXPECT_EQ(bo.click("btn-react"), "");
      EXPECT_EQ(bo.click("react-5"), "");
    }
    if (!cy_seen)
      cy.run(
          "await clients.cy.room.localParticipant.publishData(new TextEncoder().encode(JSON.stringify("
          "{emoji: args[0]})), {reliable: false, topic: 'reaction'}); return {ok: true};",
          {wow});
    eventually(
        [&] {
          ann_sees = ann.stage("reactions");
          bo_sees = bo.stage("reactions");
          at_cy = cy.received();
          ann_seen = badge(bo_sees, "ann") == thumbs && received_data(at_cy, "reaction", "ann", thumbs);
          bo_seen = badge(ann_sees, "bo") == party_popper && received_data(at_cy, "reaction", "bo", party_popper);
          cy_seen = badge(ann_sees, "cy") == wow && badge(bo_sees, "cy") == wow;
          return ann_seen && bo_seen && cy_seen;
        },
        4s);
  }
  EXPECT_TRUE(ann_seen && bo_seen && cy_seen)
      << "Ann sees " << ann_sees.dump() << "\nBo sees " << bo_sees.dump() << "\nCy received " << at_cy.dump();

  // Ann shares her screen; Bo's stage and Cy's browser show its two colours.
  ASSERT_EQ(ann.click("btn-share"), "");
  Json bo_stage;
  QImage bo_shot;
  EXPECT_TRUE(eventually([&] {
    bo_stage = bo.stage("share");
    bo_shot = bo.picture("share");
    if (!bo_stage.contains("share") || !bo_stage["share"].is_object() || !bo_stage["share"].value("picture", false))
      return false;
    // The picture fits the share's area at its own shape, centred.
    const Json& area = bo_stage["share"];
    const double w = area["w"].get<double>(), h = area["h"].get<double>();
    const double fit = std::min(w / SharedScreen::width, h / SharedScreen::height);
    const Json picture = {{"x", area["x"].get<double>() + (w - SharedScreen::width * fit) / 2},
                          {"y", area["y"].get<double>() + (h - SharedScreen::height * fit) / 2},
                          {"w", SharedScreen::width * fit},
                          {"h", SharedScreen::height * fit}};
    return near(bo_shot.pixelColor(at(picture, 0.3, 0.5)), screen_left) &&
           near(bo_shot.pixelColor(at(picture, 0.85, 0.5)), screen_right);
  })) << "Bo sees "
      << bo_stage.dump();
  // The pointer sits in the middle of the screen: the colours are read beside it.
  QImage at_cy_share;
  EXPECT_TRUE(eventually([&] {
    at_cy = cy.received();
    if (decoded(at_cy, "ann/screen_share") < 5 || !cy.save_picture("ann/screen_share", root / "cy-share.png"))
      return false;
    at_cy_share = QImage(QString::fromStdString((root / "cy-share.png").string()));
    const Json whole = {{"x", 0}, {"y", 0}, {"w", at_cy_share.width()}, {"h", at_cy_share.height()}};
    return near(at_cy_share.pixelColor(at(whole, 0.3, 0.5)), screen_left) &&
           near(at_cy_share.pixelColor(at(whole, 0.85, 0.5)), screen_right);
  })) << at_cy.dump();
  EXPECT_EQ(
      ann.command(
          {{"do", "grab"}, {"id", "btn-share"}, {"window", true}, {"png", (ann.folder / "sharing.png").string()}}),
      "");

  // Bo leaves, then Cy, then Ann (the host, from the leave menu): the media
  // server sees each go in turn, and the Kest server hears each kest's leave
  // and absence in that order.
  ASSERT_EQ(bo.click("btn-leave"), "");
  bo.click("leave-me", 2000);  // only when his choices ask for a confirmation
  EXPECT_TRUE(eventually([&] {
    return members(media) == std::vector<std::string>{"ann", "cy"};
  })) << ::testing::PrintToString(members(media));
  const Json left = cy.run("await clients.cy.room.disconnect(); return {ok: true};");
  EXPECT_TRUE(left.value("ok", false)) << left.dump();
  EXPECT_TRUE(eventually([&] { return members(media) == std::vector<std::string>{"ann"}; }))
      << ::testing::PrintToString(members(media));
  ASSERT_EQ(ann.click("btn-leave"), "");
  ASSERT_EQ(ann.click("leave-me"), "");
  EXPECT_TRUE(eventually([&] { return members(media).empty(); })) << ::testing::PrintToString(members(media));
  EXPECT_TRUE(eventually([&] { return server.leaves().size() >= 4; }, 10s));
  EXPECT_EQ(server.leaves(), (std::vector<std::string>{"bo leave", "bo absent", "ann leave", "ann absent"}));
  const auto records = media.records();
  for (const char* identity : {"bo", "cy", "ann"}) {
    ASSERT_TRUE(records.contains(identity)) << identity;
    EXPECT_TRUE(std::ranges::any_of(records.at(identity).requests, [](const auto& r) { return r.has_leave(); }))
        << identity << " left without saying so";
  }

  // The meeting windows are gone; closing the main windows ends the programs.
  for (Party* party : {&ann, &bo}) {
    ASSERT_EQ(party->click("window-close"), "") << party->identity;
    // Nothing is also what a program ended by a signal (a crash) gives.
    EXPECT_EQ(party->process->wait_exit(20s), std::optional<int>(0))
        << party->identity << (party->process->running() ? " is still running" : " ended abnormally");
    EXPECT_NE(read_text(party->folder / "kest.log").find("joined room room as " + party->identity), std::string::npos);
  }
}


// Whether `count`, read once a second, grows by at least `step` within one
// second that starts after `since`, within `within`.
bool grows_after(std::chrono::steady_clock::time_point since, const std::function<double()>& count, double step,
                 std::chrono::seconds within = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto at = std::chrono::steady_clock::now();
  double last = count();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1s);
    const double now = count();
    if (at >= since && now - last >= step) return true;
    at = std::chrono::steady_clock::now();
    last = now;
  }
  return false;
}

TEST(WholeMeeting, AKestAndABrowserSeeAndHearEachOtherAgainAfterAFiveSecondOutage) {
  if (!engine::testing::enter_loopback_only_network())
    GTEST_SKIP() << "needs a network namespace of its own (run as root)";
  const fs::path root = fs::current_path() / "screenshots" / "whole_meeting_outage";
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string client_js = client_bundle();
  ASSERT_FALSE(client_js.empty()) << "the LiveKit JS client is missing: run scripts/setup";

  // A real server's time for a participant to come back (20 s): both
  // clients' fifth attempt comes about 9 s after the cut, near the fake's
  // default of 10 s.
  test::FakeMediaServer media({.departure_timeout = 20s});
  media.set_room_metadata(room, std::string(R"({"code":")") + code + R"(","topic":"Standup","roles":{"ann":"host"}})");
  FakeKestServer kest;
  MeetingServer server(kest, media, page, client_js);

  // Cy's camera shows orange and her microphone plays 440 Hz; Ann's
  // microphone carries 1 kHz and her speaker is a sink of the test's own.
  write_camera_film(root / "cy-camera.y4m", browser_colour);
  write_tone(root / "cy-microphone.wav", 440);
  Browser cy(root / "cy-camera.y4m", {"--use-file-for-fake-audio-capture=" + (root / "cy-microphone.wav").string(),
                                      "--autoplay-policy=no-user-gesture-required"});
  ASSERT_TRUE(cy.open(kest.base())) << cy.failure();
  const Json cy_joined = cy.run("return {sid: await joinRoom(args[0], args[1], args[2])};",
                                {"cy", media.url(), media.token(room, "cy", "Cy")});
  ASSERT_TRUE(cy_joined.contains("sid")) << cy_joined.dump();
  const Json media_on = cy.run(
      "await clients.cy.room.localParticipant.setCameraEnabled(true);"
      "await clients.cy.room.localParticipant.setMicrophoneEnabled(true); return {ok: true};");
  ASSERT_TRUE(media_on.value("ok", false)) << media_on.dump();

  engine::testing::PrivateSpeaker speaker("outage-speaker");
  engine::testing::PrivateMicrophone microphone("outage-mic", 1000);
  ASSERT_TRUE(speaker.ok() && microphone.ok()) << "pactl could not add the sound devices";
  Party ann("ann", "Ann Lee", root, {"PULSE_SINK=" + speaker.name(), "PULSE_SOURCE=" + microphone.name()});
  ASSERT_TRUE(ann.process->started());
  struct Accounts {
    Party& ann;
    Browser& cy;
    ~Accounts() {
      if (!::testing::Test::HasFailure()) return;
      std::cerr << "kest log: " << ann.folder / "kest.log" << "\n";
      cy.print_log();
    }
  } accounts{ann, cy};
  ASSERT_TRUE(ann.join(kest.base(), "btn-leave"));

  // What each side receives of the other: pictures Ann's stage painted of
  // Cy, frames Cy decoded of Ann's camera, and the sound of Ann's
  // microphone at Cy (packets and the energy of what was decoded, its
  // element attached so that the browser plays it).
  const auto painted_of_cy = [&] { return ann.process->ask({{"do", "frames"}})["frames"].value("cy", 0.0); };
  const auto decoded_of_ann = [&] { return double(decoded(cy.received(), "ann/camera")); };
  const auto sound_of_ann = [&] {
    return cy.run(
        "const ann = clients.cy.room.remoteParticipants.get('ann'); const sound = {packets: 0, energy: 0, seconds: 0};"
        "if (!ann) return sound;"
        "for (const publication of ann.audioTrackPublications.values()) {"
        "  const track = publication.track; if (!track) continue;"
        "  if (!track.attachedElements.length) document.body.appendChild(track.attach());"
        "  (await track.receiver.getStats()).forEach(r => { if (r.type !== 'inbound-rtp') return;"
        "    sound.packets += r.packetsReceived || 0; sound.energy += r.totalAudioEnergy || 0;"
        "    sound.seconds += r.totalSamplesDuration || 0; });"
        "}"
        "return sound;");
  };
  // A second of Ann's sound at Cy: packets, and a level a 1 kHz tone has
  // (mean square above 0.001), not silence.
  const auto cy_hears_ann = [&] {
    const Json before = sound_of_ann();
    std::this_thread::sleep_for(1s);
    const Json after = sound_of_ann();
    const double seconds = after.value("seconds", 0.0) - before.value("seconds", 0.0);
    return after.value("packets", 0) - before.value("packets", 0) >= 25 && seconds > 0.5 &&
           (after.value("energy", 0.0) - before.value("energy", 0.0)) / seconds > 0.001;
  };
  const auto ann_hears_cy = [&] { return engine::testing::tone_of(engine::testing::listen(speaker.monitor(), 1s), 440); };
  const auto ann_sees_cy_orange = [&] {
    const Json stage = ann.stage("cy");
    const auto tile = tile_of(stage, "cy");
    return tile && tile->value("picture", false) && near(ann.picture("cy").pixelColor(at(*tile, 0.5, 0.5)), browser_colour);
  };
  const auto joined = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(ann_sees_cy_orange)) << "Ann never saw Cy";
  EXPECT_TRUE(grows_after(joined, painted_of_cy, 10)) << "Ann's stage does not paint Cy";
  EXPECT_TRUE(grows_after(joined, decoded_of_ann, 10)) << "Cy does not decode Ann";
  EXPECT_TRUE(eventually(ann_hears_cy)) << "Ann never heard Cy";
  EXPECT_TRUE(eventually(cy_hears_ann)) << "Cy never heard Ann";
  const std::string cy_sid = cy_joined["sid"];

  media.outage(5s);
  const auto back = std::chrono::steady_clock::now() + 5s;
  Json stage;
  EXPECT_TRUE(eventually(
      [&] {
        stage = ann.stage("outage");
        return holds(stage.value("notices", Json::array()), "Reconnecting…");
      },
      10s))
      << stage.dump();

  // After it: pictures and sound both ways again, painted, decoded and
  // heard after the server came back.
  EXPECT_TRUE(grows_after(back, painted_of_cy, 10)) << "Ann's stage no longer paints Cy";
  EXPECT_TRUE(eventually(ann_sees_cy_orange));
  EXPECT_TRUE(grows_after(back, decoded_of_ann, 10)) << "Cy no longer decodes Ann";
  EXPECT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > back && ann_hears_cy(); }, 60s))
      << "Ann no longer hears Cy";
  EXPECT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > back && cy_hears_ann(); }, 60s))
      << "Cy no longer hears Ann";
  EXPECT_TRUE(eventually([&] { return !holds(ann.stage("back").value("notices", Json::array()), "Reconnecting…"); }))
      << "Ann still reconnects";
  EXPECT_TRUE(cy.save_picture("ann/camera", root / "cy-sees-ann.png"));

  // Nobody left: both are still in the room, Ann's window is in the call,
  // the Kest server heard no leave, the browser was never disconnected.
  EXPECT_EQ(members(media), (std::vector<std::string>{"ann", "cy"}));
  EXPECT_TRUE(ann.shows("btn-leave", 1000));
  EXPECT_TRUE(server.leaves().empty()) << ::testing::PrintToString(server.leaves());
  const Json cy_events = cy.run("return {events: clients.cy.events, sid: clients.cy.room.localParticipant.sid};");
  EXPECT_FALSE(holds(cy_events.value("events", Json::array()), "disconnected")) << cy_events.dump();
  EXPECT_EQ(cy_events.value("sid", ""), cy_sid) << "Cy joined afresh";
}

}  // namespace
}  // namespace kest::e2e
