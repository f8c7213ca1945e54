/*
 * Exercises the engine's base pieces without any call: the task thread, field trial parsing, log
 * sinks and UUIDs. The thread tests post work and then use a blocking call, or the process's own
 * thread list in /proc, to learn when it has finished. The other tests run on the test's thread
 * and compare returned values or recorded lines. A log sink is registered by address, so it has to
 * be removed before it goes out of scope.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "engine/field_trials.hpp"
#include "engine/logging.hpp"
#include "engine/thread.hpp"

namespace kest::engine {
namespace {

TEST(ThreadTest, RunsPostedTasksInOrderOnANamedThread) {
  Thread thread("signaling_thread");
  thread.start();
  std::vector<int> order;
  // `order` has no lock. The blocking call below is queued behind these five tasks, so once it
  // returns they have run and the vector can be read here.
  for (int i = 0; i < 5; ++i) thread.post([&order, i] { order.push_back(i); });
  std::string name = thread.blocking_call([] {
    // "signaling_thread" has 16 characters, one more than the system keeps, so the name read back
    // lacks its final "d".
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(name, "signaling_threa");  // the system keeps 15 bytes
  EXPECT_TRUE(thread.blocking_call([&] { return thread.is_current() && Thread::current() == &thread; }));
  EXPECT_FALSE(thread.is_current());
}

TEST(ThreadTest, BlockingCallFromItsOwnThreadRunsInline) {
  Thread thread("worker_thread");
  thread.start();
  // Queueing the inner call and waiting for it would deadlock, as the thread would wait for
  // itself. Run inline it gives 7, and the outer call returns 8.
  int value = thread.blocking_call([&] { return thread.blocking_call([] { return 7; }) + 1; });
  EXPECT_EQ(value, 8);
  thread.stop();
  // A stopped thread runs blocking calls on the caller and drops posts.
  EXPECT_EQ(thread.blocking_call([] { return 3; }), 3);
  bool ran = false;
  thread.post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

// Threads of this process whose system name is `name`.
int threads_named(const std::string& name) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  // -1 cannot be mistaken for "none left": the wait loop below goes on until its deadline and the
  // final check fails.
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // A thread can end between the directory read and this open; getline then fails and the thread
    // is not counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // The whole name is compared, so `name` must fit the system's 15 bytes; "self-ending" has 11.
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(ThreadTest, ATaskHoldingTheLastOwnerOfItsThreadLetsTheThreadEnd) {
  // As at a call's end: the last task to go on a thread holds the last
  // reference to the owner of that thread, which stops and deletes it from
  // the thread itself; the loop must not touch the deleted object after.
  for (int round = 0; round < 20; ++round) {
    // Holds the task back until the test has let go of its own reference, so that the last one is
    // certain to be dropped on the thread itself.
    std::promise<void> owner_gone;
    auto thread = std::make_shared<Thread>("self-ending");
    thread->start();
    // The task keeps the thread object alive through its own copy. share() makes the future
    // copyable, and with it the lambda.
    thread->post([thread, wait = owner_gone.get_future().share()] { wait.wait(); });
    thread.reset();
    owner_gone.set_value();
  }
  // A thread that deletes its own object cannot be joined from here, so its end is seen by polling
  // the process's thread list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads_named("self-ending") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_named("self-ending"), 0);
}

TEST(FieldTrialsTest, ParsesKeyValuePairsAndRefusesBrokenText) {
  // Two pairs; each key and each value is closed by a slash, and a value may itself contain colons
  // and commas.
  auto trials = FieldTrials::parse("WebRTC-IceHandshakeDtls/Enabled/WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/");
  ASSERT_TRUE(trials) << trials.error().message();
  EXPECT_TRUE(trials->is_enabled("WebRTC-IceHandshakeDtls"));
  EXPECT_EQ(trials->lookup("WebRTC-ForcePlayoutDelay"), "min_ms:0,max_ms:0");
  // Keys are case-sensitive, and an unknown key reads as an empty string.
  EXPECT_EQ(trials->lookup("webrtc-icehandshakedtls"), "");
  EXPECT_EQ(trials->copy()->lookup("WebRTC-IceHandshakeDtls"), "Enabled");
  EXPECT_TRUE(FieldTrials::parse("")->to_string().empty());
  // In turn: a value without its closing slash, a key without a value, and an empty key.
  for (const char* bad : {"Key/Value", "Key", "/Value/"}) {
    auto parsed = FieldTrials::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::SyntaxError);
  }
}

struct RecordingSink : LogSink {
  void on_log_message(std::string_view message, LoggingSeverity severity) override {
    // The view is copied into a string, because the text need not outlive this call.
    lines.emplace_back(std::string(message), severity);
  }
  std::vector<std::pair<std::string, LoggingSeverity>> lines;
};

TEST(LogSinkTest, ReceivesLinesAtOrAboveItsSeverityUntilRemoved) {
  RecordingSink sink;
  logging::add_log_sink(&sink, LoggingSeverity::Info);
  logging::log(LoggingSeverity::Verbose, "test.cpp", "too quiet");
  logging::log(LoggingSeverity::Warning, "test.cpp", "loud {}", 1);
  logging::remove_log_sink(&sink);
  logging::log(LoggingSeverity::Error, "test.cpp", "after removal");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].first, "(test.cpp) loud 1\n");
  EXPECT_EQ(sink.lines[0].second, LoggingSeverity::Warning);
}

TEST(UuidTest, IsARandomVersion4Uuid) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, the two
  // variant bits being binary 10.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = create_random_uuid(), b = create_random_uuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kest::engine
