// The real kest executable (offscreen) logs at debug level through a whole
// start against the fake Kest server: a saved session whose cookie lies in
// the real credential store, a check that renews the cookie and hands out a
// CSRF token, and a portal whose meetings carry passcodes. None of those
// values may then appear in the log file or in accounts.json.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/store.hpp"
#include "hardening/planted_secret.hpp"
#include "hardening/test_folder.hpp"
#include "support/fake_kest_server.hpp"

extern char** environ;

namespace kest::hardening {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeKestServer;
using test::Reply;

std::string meeting_json(int id, const std::string& passcode) {
  const std::string code = "c" + std::to_string(id);
  return R"({"id":)" + std::to_string(id) + R"(,"code":")" + code + R"(","pretty":"100 200 30)" +
         std::to_string(id) + R"(","topic":"Planning )" + std::to_string(id) +
         R"(","kind":"scheduled","start":"2026-12-14T14:05:00Z","duration":30,"passcode":")" + passcode +
         R"(","url":"https://kest.example/j/)" + code + "?pwd=" + passcode +
         R"(","live":true,"theater":false,"at":"2026-12-14T14:05:00Z"})";
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = fresh_test_folder("secrets-");
    log_ = config_ / "kest.log";
    setenv("KEST_CONFIG_DIR", config_.c_str(), 1);
  }

  void TearDown() override {
    stop_kest();
    if (!HasFailure()) fs::remove_all(config_);
  }

  void start_kest() {
    std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "KEST_CONFIG_DIR=" + config_.string(),
                                         "KEST_LOG=" + log_.string(), "KEST_LOG_LEVEL=debug"};
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("KEST_")) env_text.emplace_back(text);
    }
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    std::string program = KEST_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  }

  // Ends kest as a person closing it would (SIGTERM), so that its last
  // writes are in; SIGKILL after a bound.
  void stop_kest() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 15s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "kest did not end after SIGTERM";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = 0;
  }

  // Waits until `done` holds, kest ends, or `within` runs out.
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      if (done()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        ADD_FAILURE() << "kest ended early";
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path config_;
  fs::path log_;
  pid_t pid_ = 0;
};

TEST_F(Secrets, NoCookieTokenOrPasscodeReachesTheLogOrTheAccountFile) {
  const std::string saved_cookie = planted("saved-cookie");
  const std::string renewed_cookie = planted("renewed-cookie");
  const std::string csrf = planted("csrf");
  const std::string passcode = planted("passcode");
  const std::string personal_passcode = planted("personal-passcode");

  FakeKestServer server;
  const std::string me = R"({"id":12,"name":"Ann Lee","email":"ann@example.org","admin":false,"avatar":""})";
  Reply hello = Reply::json(R"({"app":"kest","name":"Secret Server","version":"1.2","csrf":")" + csrf +
                            R"(","me":)" + me + R"(,"registration":false,"setup":false})");
  hello.set_cookies = {"sid=" + renewed_cookie + "; Path=/; HttpOnly"};
  server.on("GET", "/api/v1/hello", hello);
  server.on("GET", "/api/v1/home",
            Reply::json(R"({"me":)" + me + R"(,"upcoming":[)" + meeting_json(1, passcode) + R"(],"anytime":[)" +
                        meeting_json(2, passcode) + R"(],"personal":)" + meeting_json(3, personal_passcode) + "}"));

  // The saved sign-in, its cookie handed to the real credential store.
  {
    store::Store store;
    store::Store::remember(store.saved, store::SavedServer{.url = server.base(),
                                                           .name = "Secret Server",
                                                           .email = "ann@example.org",
                                                           .display_name = "Ann Lee",
                                                           .jar = {{"sid", saved_cookie}}});
    store.save();
    ASSERT_TRUE(store.wait_saved(10s));
  }

  start_kest();
  // The portal is shown and has loaded its home page with the renewed session.
  ASSERT_TRUE(wait_until([&] { return read_text(log_).find("DEBUG kest::app: page portal\n") != std::string::npos; },
                         30s));
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") > 0; }, 20s));
  // The renewed cookie has reached the credential store.
  ASSERT_TRUE(wait_until(
      [&] {
        const store::Store store = store::Store::load();
        return !store.saved.servers.empty() && store.saved.servers[0].jar == store::Jar{{"sid", renewed_cookie}};
      },
      20s));
  stop_kest();

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Cookie"), "sid=" + saved_cookie);
  for (const auto& request : requests) {
    if (request.path() == "/api/v1/home") {
      EXPECT_EQ(request.header("Cookie"), "sid=" + renewed_cookie);
    }
  }

  const std::string log = read_text(log_);
  const std::string accounts = read_text(config_ / "accounts.json");
  // The log holds the requests, so a secret in them would have shown.
  EXPECT_NE(log.find("/api/v1/home"), std::string::npos) << log;
  EXPECT_NE(accounts.find(server.base()), std::string::npos) << accounts;
  for (const std::string& secret : {saved_cookie, renewed_cookie, csrf, passcode, personal_passcode}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log:\n" << log;
    EXPECT_EQ(accounts.find(secret), std::string::npos) << secret << " is in accounts.json:\n" << accounts;
  }
}

}  // namespace
}  // namespace kest::hardening
