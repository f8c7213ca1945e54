// A whole session of the real kest executable (offscreen, logging at debug
// level), worked through its widgets by the UI driver: the user signs in
// with a password, the server hands out a session cookie and CSRF values,
// the portal lists meetings with passcodes, and the user joins a meeting
// with a typed passcode, which the Kest server answers with an access token
// for the fake media server, which in turn names a TURN server with its
// credential. None of those values may appear in the log, in accounts.json
// or in the command line of kest or of any program it starts, which is read
// from /proc all through the session.

// First: Qt's headers, reached through the media server's, define "slots".
#include "fake_media_server/fake_media_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kest_process.hpp"
#include "hardening/planted_secret.hpp"
#include "hardening/test_folder.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::hardening {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::KestProcess;
using test::FakeKestServer;
using test::Reply;

// A file of /proc, read with plain reads: one of a process that has just
// ended gives what could be read (streams throw there).
std::string read_proc(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The parent of every process now running.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::string stat = read_proc(fs::path("/proc") / entry->d_name / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= stat.size()) continue;
    found[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + name_end + 4));
  }
  ::closedir(proc);
  return found;
}

// Reads the command line of a process and of every process below it, every
// few milliseconds on a thread of its own, until destroyed.
class CommandLines {
 public:
  explicit CommandLines(pid_t root) : root_(root), thread_([this] { run(); }) {}
  ~CommandLines() {
    stop_ = true;
    thread_.join();
  }

  // Each distinct command line seen, its arguments joined by spaces.
  std::set<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<pid_t> tree{root_};
      const auto parent_of = parents();
      for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parent_of)
          if (parent == tree[i]) tree.push_back(pid);
      for (const pid_t pid : tree) {
        std::string line = read_proc(fs::path("/proc") / std::to_string(pid) / "cmdline");
        if (line.empty()) continue;
        for (char& c : line)
          if (c == '\0') c = ' ';
        std::lock_guard lock(mutex_);
        seen_.insert(std::move(line));
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  const pid_t root_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string meeting_json(int id, const std::string& code, const std::string& passcode) {
  return R"({"id":)" + std::to_string(id) + R"(,"code":")" + code + R"(","pretty":")" + code +
         R"(","topic":"Planning","kind":"scheduled","start":"2026-12-14T14:05:00Z","duration":30,"passcode":")" +
         passcode + R"(","url":"https://kest.example/j/)" + code + "?pwd=" + passcode +
         R"(","live":true,"theater":false,"at":"2026-12-14T14:05:00Z"})";
}

TEST(SessionSecrets, NoSecretOfAWholeSessionReachesTheLogTheAccountFileOrACommandLine) {
  const fs::path config = fresh_test_folder("session-secrets-");
  const fs::path log_path = config / "kest.log";
  const std::string password = planted("password");
  const std::string greeting_csrf = planted("greeting-csrf");
  const std::string csrf = planted("csrf");
  const std::string cookie = planted("cookie");
  const std::string listed_passcode = planted("listed-passcode");
  const std::string passcode = planted("passcode");
  const std::string turn_user = planted("turn-user");
  const std::string turn_credential = planted("turn-credential");
  const std::string code = "987654321";
  const std::string meeting = "/api/m/" + code;

  // The fake media server listens on loopback only, as kest's ICE will.
  setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  test::FakeMediaServer media(
      {.turn = test::media::TurnServer{"turn:127.0.0.1:3478?transport=udp", turn_user, turn_credential}});
  media.add_bot("room", {.identity = "bot", .name = "Bot", .camera = true});
  const std::string token = media.token("room", "ann", "Ann Lee");
  // The token's signature: the part that makes it a credential.
  const std::string signature = token.substr(token.rfind('.') + 1);
  ASSERT_GE(signature.size(), 20u);

  FakeKestServer kest;
  const std::string me = R"({"id":42,"name":"Ann Lee","email":"ann@example.org","admin":false,"avatar":""})";
  // Not signed in at the first greeting; signed in at any later one.
  kest.on("GET", "/api/v1/hello",
          Reply::json(R"({"app":"kest","name":"Secret Server","version":"1.2","csrf":")" + greeting_csrf +
                      R"(","me":null,"registration":false,"setup":false})"))
      .on("GET", "/api/v1/hello",
          Reply::json(R"({"app":"kest","name":"Secret Server","version":"1.2","csrf":")" + csrf + R"(","me":)" +
                      me + R"(,"registration":false,"setup":false})"));
  Reply signed_in = Reply::json(R"({"csrf":")" + csrf + R"(","me":)" + me + "}");
  signed_in.set_cookies = {"sid=" + cookie + "; Path=/; HttpOnly"};
  kest.on("POST", "/api/v1/sign-in", signed_in);
  kest.on("GET", "/api/v1/home",
          Reply::json(R"({"me":)" + me + R"(,"upcoming":[)" + meeting_json(5, "c5", listed_passcode) +
                      R"(],"anytime":[],"personal":)" + meeting_json(6, "c6", listed_passcode) + "}"));
  kest.on("GET", "/api/v1/m/" + code,
          Reply::json(R"({"code":")" + code + R"(","pretty":"987 654 321","topic":"Planning","host":"Bo",)"
                      R"("needsPasscode":true,"owner":false,"signedIn":true,"name":"Ann Lee","signalPort":)" +
                      std::to_string(media.port()) +
                      R"(,"hostVideo":true,"participantVideo":true,"muteOnEntry":false,)"
                      R"("prefs":{"always_preview":true}})"));
  kest.on("POST", meeting + "/join",
          Reply::json(R"({"state":"in","token":")" + token + R"(","room":"room","identity":"ann","message":""})"));
  kest.on("POST", meeting + "/presence", Reply::json("{}"));
  kest.on("POST", meeting + "/do", Reply::json("{}"));
  kest.on("GET", meeting + "/chat", Reply::json(R"({"messages":[]})"));

  std::set<std::string> command_lines;
  {
    KestProcess process({.config = config,
                         .log = log_path,
                         .driven = true,
                         .env = {"KEST_ICE_ADDRESSES=127.0.0.1", "KEST_FAKE_CAMERA=1"}});
    ASSERT_TRUE(process.started());
    CommandLines watch(process.pid());

    // Sign in with the password.
    ASSERT_EQ(process.command({{"do", "click"}, {"id", "welcome-sign-in"}}), "");
    ASSERT_EQ(process.command({{"do", "type"}, {"placeholder", "kest.example.org"}, {"text", kest.base()}}), "");
    ASSERT_EQ(process.command({{"do", "type"}, {"placeholder", "alex@example.org"}, {"text", "ann@example.org"}}),
              "");
    ASSERT_EQ(process.command({{"do", "type"}, {"masked", true}, {"text", password}}), "");
    ASSERT_EQ(process.command({{"do", "click"}, {"id", "sign-in"}}), "");
    ASSERT_EQ(process.command({{"do", "wait"}, {"id", "up-start-5"}}), "");

    // Join by ID from the portal, typing the passcode on the pre-join screen.
    ASSERT_EQ(process.command({{"do", "type"}, {"placeholder", "Meeting ID or link"}, {"text", code}, {"enter", true}}),
              "");
    ASSERT_EQ(process.command({{"do", "type"}, {"masked", true}, {"text", passcode}}), "");
    ASSERT_EQ(process.command({{"do", "click"}, {"id", "join-now"}}), "");
    ASSERT_TRUE(media.wait_for_participants("room", 2, 30s));
    // Media flows: the subscriber connection is negotiated and connected.
    ASSERT_TRUE(wait_until([&] { return media.forwarded_packets() > 0; }));

    // Leave, then quit from the main window.
    ASSERT_EQ(process.command({{"do", "click"}, {"id", "btn-leave"}}), "");
    process.command({{"do", "click"}, {"id", "leave-me"}, {"ms", 2000}});  // shown to some roles only
    ASSERT_TRUE(wait_until([&] { return media.participants("room") == std::vector<std::string>{"bot"}; }));
    ASSERT_TRUE(wait_until([&] { return kest.count("POST", meeting + "/presence") == 2; }));
    ASSERT_EQ(process.command({{"do", "click"}, {"id", "window-close"}}), "");
    EXPECT_EQ(process.wait_exit(20s), std::optional<int>(0));
    command_lines = watch.seen();
  }

  // The secrets were in use: each went to the server where it belongs.
  const auto requests = kest.requests();
  bool password_sent = false, passcode_sent = false, session_used = false;
  for (const auto& request : requests) {
    if (request.path() == "/api/v1/sign-in")
      password_sent = request.body.find(password) != std::string::npos && request.header("X-CSRF") == greeting_csrf;
    if (request.path() == meeting + "/join") {
      passcode_sent = request.body.find(passcode) != std::string::npos;
      session_used = request.header("Cookie") == "sid=" + cookie && request.header("X-CSRF") == csrf;
    }
  }
  EXPECT_TRUE(password_sent);
  EXPECT_TRUE(passcode_sent);
  EXPECT_TRUE(session_used);

  const std::string log = read_text(log_path);
  const std::string accounts = read_text(config / "accounts.json");
  // The log holds the requests and the join, so a secret in them would have shown.
  EXPECT_NE(log.find("/api/v1/sign-in"), std::string::npos) << log;
  EXPECT_NE(log.find("joined room room as ann"), std::string::npos) << log;
  EXPECT_NE(accounts.find(kest.base()), std::string::npos) << accounts;
  // kest's own command line was read.
  EXPECT_TRUE(std::ranges::any_of(command_lines, [](const std::string& line) {
    return line.starts_with(KEST_EXECUTABLE);
  }));
  for (const std::string& secret : {password, greeting_csrf, csrf, cookie, listed_passcode, passcode, token,
                                    signature, turn_credential}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log:\n" << log;
    EXPECT_EQ(accounts.find(secret), std::string::npos) << secret << " is in accounts.json:\n" << accounts;
    for (const std::string& line : command_lines)
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " is in a command line: " << line;
  }
  // An ICE password is 22 to 256 characters of ice-chars after "ice-pwd".
  EXPECT_FALSE(std::regex_search(log, std::regex(R"(ice-pwd[:= ]+[A-Za-z0-9+/]{22,})"))) << log;
  if (!::testing::Test::HasFailure()) fs::remove_all(config);
}

}  // namespace
}  // namespace kest::hardening
