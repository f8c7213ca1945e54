// What a session leaves behind once it is closed: nothing of its engine
// connections (their threads and sockets) after a leave, and nothing that
// still runs while a program that left ends.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_media_server/fake_media_server.hpp"
#include "livekit/session_fixture.hpp"
#include "rtc/video_stream.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::connect_within;
using test::EventLog;

long entries_of(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

struct Footprint {
  long threads = 0;
  long descriptors = 0;
  bool operator==(const Footprint&) const = default;
};

Footprint footprint() { return {entries_of("/proc/self/task"), entries_of("/proc/self/fd")}; }

// The footprint once it has stayed the same for a second (threads of a leave
// may still be ending), or the last one seen after `within`.
Footprint steady_footprint(std::chrono::seconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  Footprint last = footprint();
  int unchanged = 0;
  while (unchanged < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const Footprint now = footprint();
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

// The footprint once it is back within `limit`, or the last one seen after
// `within`: the threads and sockets of a leave go on their own time, later
// under load, while those of a leak never go.
Footprint footprint_back_within(const Footprint& limit, std::chrono::seconds within = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  Footprint now = footprint();
  while ((now.threads > limit.threads || now.descriptors > limit.descriptors) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    now = footprint();
  }
  return now;
}

// A join that receives the bot's video, then a leave: closing the session, or
// dropping it as a program may that ends in the middle of a call.
enum class Leave { Close, Drop };

bool join_watch_and_leave(const std::string& url, const std::string& token, Leave leave = Leave::Close) {
  auto connection = connect_within(url, token);
  if (!connection) return false;
  EventLog events(connection->events);
  const auto video = events.wait_for<event::TrackSubscribed>(20s, 0, [](const event::TrackSubscribed& subscribed) {
    return std::holds_alternative<RemoteVideoTrack>(subscribed.track);
  });
  bool watched = false;
  if (video) {
    auto stream = std::make_shared<rtc::NativeVideoStream>(std::get<RemoteVideoTrack>(video->track).rtc_track(), 1);
    auto frame = test::await_within(stream->next(), 20s);
    watched = frame && *frame;
    stream->close();
  }
  if (leave == Leave::Drop) return watched;
  return test::await_within(connection->session.close(), 10s) && events.ended_within(5s) && watched;
}

TEST(SessionTeardown, JoinsAndLeavesLeaveNoThreadsOrDescriptorsBehind) {
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = true, .microphone = true});
  ASSERT_TRUE(join_watch_and_leave(server.url(), server.token("room", "cycler")));
  ASSERT_TRUE(server.wait_for_participants("room", 1, 10s));
  const Footprint first = steady_footprint();
  constexpr int cycles = 8;
  for (int i = 0; i < cycles; ++i)
    ASSERT_TRUE(join_watch_and_leave(server.url(), server.token("room", "cycler"))) << "cycle " << i;
  ASSERT_TRUE(server.wait_for_participants("room", 1, 10s));
  // A leaked pair of connections would add their webrtcbin threads and
  // sockets per cycle; a little slack is left for the runtime's own.
  const Footprint limit{.threads = first.threads + 2, .descriptors = first.descriptors + 4};
  const Footprint last = footprint_back_within(limit);
  EXPECT_LE(last.threads, limit.threads) << "after the first cycle " << first.threads;
  EXPECT_LE(last.descriptors, limit.descriptors) << "after the first cycle " << first.descriptors;
}

// The child's part of the test below: a whole program that joins, watches,
// leaves and ends at once. Run only by that test.
TEST(SessionTeardownChild, DISABLED_JoinsWatchesLeavesAndEnds) {
  const char* url = std::getenv("KEST_CHILD_URL");
  const char* token = std::getenv("KEST_CHILD_TOKEN");
  const char* leave = std::getenv("KEST_CHILD_LEAVE");
  ASSERT_TRUE(url && token && leave);
  ASSERT_TRUE(join_watch_and_leave(url, token, std::string(leave) == "drop" ? Leave::Drop : Leave::Close));
}

// The exit status of this program run as the child above, or -1 when it did
// not end within `within` (it is killed then).
int run_child(const std::string& url, const std::string& token, const std::string& leave,
              std::chrono::seconds within) {
  std::vector<std::string> variables{"KEST_CHILD_URL=" + url, "KEST_CHILD_TOKEN=" + token, "KEST_CHILD_LEAVE=" + leave};
  for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe", filter = "--gtest_filter=SessionTeardownChild.*",
              disabled = "--gtest_also_run_disabled_tests", brief = "--gtest_brief=1";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), brief.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + within;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return status;
}

// "close" or "drop": how the child leaves.
class SessionTeardownExit : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionTeardownExit, AProgramThatEndsRightAfterLeavingExitsCleanly) {
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = true, .microphone = true});
  for (int run = 0; run < 20; ++run) {
    const int status = run_child(server.url(), server.token("room", "child" + std::to_string(run)), GetParam(), 60s);
    ASSERT_NE(status, -1) << "run " << run << " did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Leaves, SessionTeardownExit, ::testing::Values("close", "drop"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kest::livekit
