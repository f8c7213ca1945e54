#pragma once
// The real kest executable started as a process of its own, offscreen, with
// a private configuration folder and a debug log, for the end-to-end tests.
// A driven start loads the UI driver (tests/support/ui_driver) into it, so
// that a test can work its widgets by id as a user would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kest::app::testing {

class KestProcess {
 public:
  struct Options {
    std::filesystem::path config;  // KEST_CONFIG_DIR
    std::filesystem::path log;     // KEST_LOG, at debug level
    bool driven = false;           // with the UI driver loaded
    std::vector<std::string> env;  // more entries, e.g. "KEST_ICE_ADDRESSES=127.0.0.1"
  };

  // Starts kest; `started()` tells whether it ran.
  explicit KestProcess(const Options& options) {
    std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "KEST_CONFIG_DIR=" + options.config.string(),
                                         "KEST_LOG=" + options.log.string(), "KEST_LOG_LEVEL=debug"};
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    int child_end = -1;
    if (options.driven) {
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
      driver_ = ends[0];
      child_end = ends[1];
      ::fcntl(driver_, F_SETFD, FD_CLOEXEC);
      env_text.push_back("KEST_UI_DRIVER_FD=" + std::to_string(child_end));
      std::string preload = std::string("LD_PRELOAD=") + KEST_UI_DRIVER;
      if (const char* other = std::getenv("LD_PRELOAD"); other && *other) preload += std::string(":") + other;
      env_text.push_back(std::move(preload));
    }
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("KEST_") && !text.starts_with("LD_PRELOAD="))
        env_text.emplace_back(text);
    }
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    std::string program = KEST_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) pid_ = 0;
    if (child_end >= 0) ::close(child_end);
  }

  ~KestProcess() {
    stop();
    if (driver_ >= 0) ::close(driver_);
  }
  KestProcess(const KestProcess&) = delete;
  KestProcess& operator=(const KestProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends one command to the driver and waits for its answer: "" when done,
  // else the driver's error text.
  std::string command(nlohmann::json command) {
    const nlohmann::json answer = ask(std::move(command));
    return answer.value("ok", false) ? "" : answer.value("error", "no error text");
  }

  // Sends one command and answers the driver's whole answer, which carries
  // what the command read; {"ok":false,"error":...} when there is none.
  nlohmann::json ask(nlohmann::json command) {
    const auto failed = [](std::string why) { return nlohmann::json{{"ok", false}, {"error", std::move(why)}}; };
    if (driver_ < 0) return failed("not driven");
    const auto limit = std::chrono::milliseconds(command.value("ms", 15000)) + std::chrono::seconds(10);
    const std::string line = command.dump() + "\n";
    if (::send(driver_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return failed("kest is gone");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = answers_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return failed("no answer to " + command.dump());
      pollfd readable{.fd = driver_, .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(driver_, buffer, sizeof buffer);
      if (n <= 0) return failed("kest is gone");
      answers_.append(buffer, static_cast<std::size_t>(n));
    }
    auto answer = nlohmann::json::parse(answers_.substr(0, end), nullptr, false);
    answers_.erase(0, end + 1);
    if (!answer.is_object()) return failed("unreadable answer");
    return answer;
  }

  // Waits for kest to end by itself: its exit code, or nothing when it is
  // still running after `within` or did not exit normally.
  std::optional<int> wait_exit(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // True while kest runs; reaps it once it has ended.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = 0;
    return false;
  }

  // Ends kest at once when it still runs.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  int driver_ = -1;
  std::string answers_;
};

}  // namespace kest::app::testing
