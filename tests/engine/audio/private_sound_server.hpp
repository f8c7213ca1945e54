#pragma once
// A sound server of one test's own, on a socket of its own, that the test
// can kill and start again; the shared one of the test run is left alone.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/pulse_recorder.hpp"

namespace kest::engine::testing {

class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    char folder[] = "/tmp/kest-sound-XXXXXX";
    if (::mkdtemp(folder) != nullptr) folder_ = folder;
  }
  ~PrivateSoundServer() {
    kill();
    std::filesystem::remove_all(folder_);
  }
  std::string address() const { return "unix:" + folder_ + "/native"; }

  // Starts the server and waits until it answers.
  bool start() {
    const std::vector<std::string> args{
        "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--disallow-exit",
        "--load=module-native-protocol-unix socket=" + folder_ + "/native auth-anonymous=1",
        "--load=module-null-sink sink_name=kest_back_sink", "--load=module-null-source source_name=kest_back_source"};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Its runtime folder and home are private too, so it meets no other server's lock.
    std::vector<std::string> env_text{"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_, "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (const auto& entry : env_text) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    for (int i = 0; i < 200; ++i) {
      if (testing::pactl("-s " + address() + " info").starts_with("Server String")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};


// While it lives, the sound server of this process's new connections is
// `address`; the one before comes back after.
class SoundServerAddress {
 public:
  explicit SoundServerAddress(const std::string& address) {
    const char* shared = std::getenv("PULSE_SERVER");
    restore_ = shared ? shared : "";
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }
  ~SoundServerAddress() { ::setenv("PULSE_SERVER", restore_.c_str(), 1); }
  SoundServerAddress(const SoundServerAddress&) = delete;
  SoundServerAddress& operator=(const SoundServerAddress&) = delete;

 private:
  std::string restore_;
};

}  // namespace kest::engine::testing
