// What a session leaves behind once it is closed: nothing that still runs
// while a program that left ends.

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

// A join that receives the bot's video, then a leave.
bool join_watch_and_leave(const std::string& url, const std::string& token) {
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
  return test::await_within(connection->session.close(), 10s) && events.ended_within(5s) && watched;
}

// The child's part of the test below: a whole program that joins, watches,
// leaves and ends at once. Run only by that test.
TEST(SessionTeardownChild, DISABLED_JoinsWatchesLeavesAndEnds) {
  const char* url = std::getenv("KEST_CHILD_URL");
  const char* token = std::getenv("KEST_CHILD_TOKEN");
  ASSERT_TRUE(url && token);
  ASSERT_TRUE(join_watch_and_leave(url, token));
}

// The exit status of this program run as the child above, or -1 when it did
// not end within `within` (it is killed then).
int run_child(const std::string& url, const std::string& token, std::chrono::seconds within) {
  std::vector<std::string> variables{"KEST_CHILD_URL=" + url, "KEST_CHILD_TOKEN=" + token};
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

TEST(SessionTeardown, AProgramThatEndsRightAfterLeavingExitsCleanly) {
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = true, .microphone = true});
  for (int run = 0; run < 20; ++run) {
    const int status = run_child(server.url(), server.token("room", "child" + std::to_string(run)), 60s);
    ASSERT_NE(status, -1) << "run " << run << " did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

}  // namespace
}  // namespace kest::livekit
