// What a session leaves behind once it is closed: nothing of its engine
// connections (their threads and sockets) after a leave, and nothing that
// still runs while a program that left, or ended in the middle of a join,
// ends.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "fake_media_server/fake_media_server.hpp"
#include "livekit/scripted_signal_server.hpp"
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

// The process's threads by name (what the kernel keeps as their "comm").
std::map<std::string, long> thread_names() {
  std::map<std::string, long> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  ::closedir(dir);
  return names;
}

// The names of which there are more threads now than `before`, with how
// many more: who left the threads a failure counts.
std::string grown_threads(const std::map<std::string, long>& before) {
  std::string grown;
  for (const auto& [name, count] : thread_names()) {
    const auto was = before.find(name);
    const long more = count - (was == before.end() ? 0 : was->second);
    if (more > 0) grown += " " + name + " +" + std::to_string(more);
  }
  return grown.empty() ? " none" : grown;
}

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
  const auto first_names = thread_names();
  constexpr int cycles = 8;
  for (int i = 0; i < cycles; ++i)
    ASSERT_TRUE(join_watch_and_leave(server.url(), server.token("room", "cycler"))) << "cycle " << i;
  ASSERT_TRUE(server.wait_for_participants("room", 1, 10s));
  // A leaked pair of connections would add their webrtcbin threads and
  // sockets per cycle; a little slack is left for the runtime's own.
  const Footprint limit{.threads = first.threads + 2, .descriptors = first.descriptors + 4};
  const Footprint last = footprint_back_within(limit);
  EXPECT_LE(last.threads, limit.threads) << "after the first cycle " << first.threads << "; more threads of"
                                         << grown_threads(first_names);
  EXPECT_LE(last.descriptors, limit.descriptors) << "after the first cycle " << first.descriptors;
}

// Someone joins with a camera, is watched until a picture arrives, and
// leaves again: one remote track published and withdrawn.
bool camera_comes_and_goes(kest::test::FakeMediaServer& server, const EventLog& events, const std::string& identity) {
  const std::size_t from = events.size();
  server.add_bot("room", {.identity = identity, .camera = true});
  const auto video = events.wait_for<event::TrackSubscribed>(20s, from, [&](const event::TrackSubscribed& subscribed) {
    return subscribed.participant.identity() == identity && std::holds_alternative<RemoteVideoTrack>(subscribed.track);
  });
  if (!video) return false;
  auto stream = std::make_shared<rtc::NativeVideoStream>(std::get<RemoteVideoTrack>(video->track).rtc_track(), 1);
  const auto frame = test::await_within(stream->next(), 20s);
  stream->close();
  if (!frame || !*frame || !server.remove_participant("room", identity)) return false;
  return events
      .wait_for<event::TrackUnsubscribed>(20s, from,
                                          [&](const event::TrackUnsubscribed& gone) {
                                            return gone.participant.identity() == identity;
                                          })
      .has_value();
}

TEST(SessionTeardown, RemoteTracksThatComeAndGoLeaveNoThreadsBehind) {
  kest::test::FakeMediaServer server;
  auto connection = connect_within(server.url(), server.token("room", "watcher"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(camera_comes_and_goes(server, events, "camera-0"));
  const Footprint first = steady_footprint();
  const auto first_names = thread_names();
  constexpr int cycles = 10;
  for (int i = 1; i <= cycles; ++i)
    ASSERT_TRUE(camera_comes_and_goes(server, events, "camera-" + std::to_string(i))) << "cycle " << i;
  // The remote side goes on reporting on the streams it sent (RTCP, every
  // few seconds); a report of a withdrawn one must not make it anew.
  std::this_thread::sleep_for(7s);
  // What a withdrawn track held (its jitter buffer's threads among them)
  // goes with it, not when the call ends; a little slack for the runtime.
  const Footprint limit{.threads = first.threads + 2, .descriptors = first.descriptors + 4};
  const Footprint last = footprint_back_within(limit);
  EXPECT_LE(last.threads, limit.threads) << "after the first cycle " << first.threads << "; more threads of"
                                         << grown_threads(first_names);
  EXPECT_LE(last.descriptors, limit.descriptors) << "after the first cycle " << first.descriptors;
  ASSERT_TRUE(test::await_within(connection->session.close(), 10s));
}

boost::asio::awaitable<void> join_and_drop(std::string url, std::string token) {
  auto connecting = connect(std::move(url), std::move(token));
  co_await std::move(connecting);
}

// Starts a join and returns after `wait`, the join still going on, on the I/O
// runtime, while the program ends (the Connection it makes is dropped).
void start_joining(const std::string& url, const std::string& token, std::chrono::milliseconds wait) {
  boost::asio::co_spawn(rt::runtime().executor(), join_and_drop(url, token), boost::asio::detached);
  std::this_thread::sleep_for(wait);
}

// Joins a signal server of its own, which then drops the connection, and
// returns after `wait`, dropping the session while it resumes. The server
// makes no peer connections; the session's own may still be being made (the
// first offer makes the engine's certificate).
bool join_and_lose_the_connection(std::chrono::milliseconds wait) {
  ::livekit::SignalResponse resumed;
  resumed.mutable_reconnect();
  test::ScriptedSignalServer server([&](std::size_t index) {
    if (index == 0) return std::vector<test::ScriptedFrame>{test::ScriptedFrame::of(test::scripted_join("child"))};
    return std::vector<test::ScriptedFrame>{test::ScriptedFrame::of(resumed)};
  });
  ConnectOptions options;
  options.timeouts.media = 0ms;
  auto connection = connect_within(server.url(), "token", options);
  if (!connection) return false;
  server.drop_all();
  std::this_thread::sleep_for(wait);
  return true;
}

// The children of the tests below: whole programs that join and end. Run
// only by those tests.
TEST(SessionTeardownChild, DISABLED_JoinsAndEnds) {
  const char* url = std::getenv("KEST_CHILD_URL");
  const char* token = std::getenv("KEST_CHILD_TOKEN");
  const char* leave = std::getenv("KEST_CHILD_LEAVE");
  ASSERT_TRUE(url && token && leave);
  // The runs spread the end over the stages of the join.
  const char* wait_text = std::getenv("KEST_CHILD_WAIT_MS");
  const std::chrono::milliseconds wait(wait_text ? std::atoi(wait_text) : 0);
  const std::string how = leave;
  if (how == "close" || how == "drop")
    ASSERT_TRUE(join_watch_and_leave(url, token, how == "drop" ? Leave::Drop : Leave::Close));
  else if (how == "connecting")
    start_joining(url, token, wait);
  else if (how == "resuming")
    ASSERT_TRUE(join_and_lose_the_connection(wait));
  else
    FAIL() << "no way to end: " << how;
}

// The exit status of this program run as the child above, or -1 when it did
// not end within `within` (it is killed then).
int run_child(const std::string& url, const std::string& token, const std::string& leave, int wait_ms,
              std::chrono::seconds within) {
  std::vector<std::string> variables{"KEST_CHILD_URL=" + url, "KEST_CHILD_TOKEN=" + token, "KEST_CHILD_LEAVE=" + leave,
                                     "KEST_CHILD_WAIT_MS=" + std::to_string(wait_ms)};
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

// Twenty children that end as `leave` says, each after `wait_ms(run)`; every
// one exits 0.
void expect_clean_exits(const std::string& leave, const std::function<int(int)>& wait_ms) {
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = true, .microphone = true});
  for (int run = 0; run < 20; ++run) {
    const int status =
        run_child(server.url(), server.token("room", "child" + std::to_string(run)), leave, wait_ms(run), 60s);
    ASSERT_NE(status, -1) << "run " << run << " did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

// "close" or "drop": how the child leaves.
class SessionTeardownExit : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionTeardownExit, AProgramThatEndsRightAfterLeavingExitsCleanly) {
  expect_clean_exits(GetParam(), [](int) { return 0; });
}

INSTANTIATE_TEST_SUITE_P(Leaves, SessionTeardownExit, ::testing::Values("close", "drop"),
                         [](const auto& info) { return std::string(info.param); });

// "connecting" or "resuming": what the child's session is doing when the
// program ends, as when a user quits in the middle of a join.
class SessionMidJoinExit : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionMidJoinExit, AProgramThatEndsWhileItsSessionJoinsExitsCleanly) {
  // Ends from the first connection to past the engine's first offer.
  expect_clean_exits(GetParam(), [](int run) { return run % 10 * 40; });
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionMidJoinExit, ::testing::Values("connecting", "resuming"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kest::livekit
