/*
 * Checks the path between the shared I/O runtime and the Qt thread. A test starts a coroutine with
 * io() or spawn(), or calls post_ui() from another thread; where a continuation is due on the Qt
 * thread, the test turns the event loop with pump_until until a local variable shows that it ran.
 * The QObject passed along decides whether the continuation still runs once the work is done.
 * Tasks that throw are run in child processes, because an escaping exception ends the process.
 */
#include "core/rt/runtime.hpp"

#include <atomic>
#include <expected>
#include <future>
#include <optional>
#include <latch>
#include <pthread.h>
#include <set>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace kest::rt {
namespace {

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs the Qt event loop until `done`, for 10 s at the most.
void pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Running out of time is not reported, so callers check their condition again; a lost
  // continuation then fails the test instead of hanging it.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class RuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char arg0[] = "runtime_test";
    static char* argv[] = {arg0, nullptr};
    // Qt allows one application object at a time; this one is never deleted and serves the later
    // tests too.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
};

TEST_F(RuntimeTest, ConcurrentFirstUseBuildsOneRuntime) {
  constexpr int callers = 8;
  // Holds every thread until the last has arrived, so that the calls to runtime() really compete.
  // They are first calls only while no earlier test in this process has used the runtime.
  std::latch start(callers);
  std::vector<Runtime*> seen(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // No lock is needed: each thread writes its own element, and the vector is read after the
      // joins.
      seen[i] = &runtime();
    });
  for (auto& t : threads) t.join();
  for (Runtime* r : seen) EXPECT_EQ(r, seen.front());
}

TEST_F(RuntimeTest, WorkersAreNamedKestIo) {
  constexpr int tasks = 32;
  std::mutex lock;
  std::set<std::string> names;
  std::latch finished(tasks);
  for (int i = 0; i < tasks; ++i)
    asio::post(runtime().executor(), [&] {
      {
        std::lock_guard g(lock);
        names.insert(current_thread_name());
      }
      // Comes after the insert, so once wait() returns all 32 names are in and the set can be read
      // without the lock.
      finished.count_down();
    });
  finished.wait();
  // The set folds equal names into one; a single task on a thread of another name would add a
  // second entry.
  EXPECT_EQ(names, std::set<std::string>{"kest-io"});
}

asio::awaitable<int> answer_after(std::chrono::milliseconds delay, int value) {
  // The timer takes the executor the coroutine runs on, and waiting suspends the coroutine without
  // blocking a worker thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

TEST_F(RuntimeTest, OutputReturnsOnTheUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  QObject view;
  std::optional<int> got;
  std::thread::id delivered_on;
  io(answer_after(std::chrono::milliseconds(5), 42), &view, [&](int value) {
    got = value;
    delivered_on = std::this_thread::get_id();
  });
  pump_until([&] { return got.has_value(); });
  // After a timeout `got` is still empty, which differs from 42 and fails here as well.
  ASSERT_EQ(got, 42);
  EXPECT_EQ(delivered_on, ui_thread);
}

TEST_F(RuntimeTest, ErrorValuesPassThrough) {
  QObject view;
  std::optional<std::expected<int, std::string>> got;
  auto failing = []() -> asio::awaitable<std::expected<int, std::string>> {
    co_return std::unexpected(std::string("Couldn't reach the server."));
  };
  io(failing(), &view, [&](std::expected<int, std::string> value) { got = std::move(value); });
  pump_until([&] { return got.has_value(); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), "Couldn't reach the server.");
}

TEST_F(RuntimeTest, GoneViewDropsOutputButWorkCompletes) {
  // Atomic because a worker thread sets it while the test thread polls it.
  std::atomic<bool> work_done = false;
  bool continued = false;
  // The coroutine reaches work_done through this lambda object, so `work` has to outlive it; the
  // wait for work_done below sees to that.
  auto work = [&]() -> asio::awaitable<int> {
    int v = co_await answer_after(std::chrono::milliseconds(20), 7);
    work_done = true;
    co_return v;
  };
  {
    // Destroyed at the closing brace, normally well within the 20 ms the work takes.
    QObject view;
    io(work(), &view, [&](int) { continued = true; });
  }
  pump_until([&] { return work_done.load(); });
  // One more turn of the loop, in which a continuation already queued by mistake would run and
  // show.
  QCoreApplication::processEvents();
  EXPECT_TRUE(work_done);
  EXPECT_FALSE(continued);
}

TEST_F(RuntimeTest, VoidWorkContinuesWithoutValue) {
  QObject view;
  bool continued = false;
  auto work = []() -> asio::awaitable<void> { co_return; };
  io(work(), &view, [&] { continued = true; });
  pump_until([&] { return continued; });
  EXPECT_TRUE(continued);
}

TEST_F(RuntimeTest, PostUiRunsOnTheUiThreadUnlessTheContextIsGone) {
  const auto ui_thread = std::this_thread::get_id();
  QObject kept;
  auto* gone = new QObject;
  const QPointer<QObject> kept_guard(&kept), gone_guard(gone);
  std::optional<std::thread::id> ran_on;
  bool ran_for_gone = false;
  std::thread([&] {
    post_ui(kept_guard, [&] { ran_on = std::this_thread::get_id(); });
    post_ui(gone_guard, [&] { ran_for_gone = true; });
  }).join();
  // Deleted after the post but before the loop turns: the case is a context that dies while its
  // callback is still queued.
  delete gone;
  pump_until([&] { return ran_on.has_value(); });
  QCoreApplication::processEvents();  // the second post, queued after the first
  EXPECT_EQ(ran_on, ui_thread);
  EXPECT_FALSE(ran_for_gone);
}

TEST_F(RuntimeTest, SpawnedWorkRunsOnTheRuntime) {
  std::promise<std::string> thread_name;
  // The promise is a parameter and not a capture, so the coroutine frame holds the reference
  // itself and does not depend on the lambda object.
  auto work = [](std::promise<std::string>& name) -> asio::awaitable<void> {
    name.set_value(current_thread_name());
    co_return;
  };
  spawn(work(thread_name));
  auto ran = thread_name.get_future();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran.get(), "kest-io");
}

// Runs in the death test's child. That suite does not use the RuntimeTest fixture, so the
// application is made here.
void run_panicking_task() {
  int argc = 1;
  char arg0[] = "t";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  auto work = []() -> asio::awaitable<int> {
    throw std::runtime_error("socket exploded");
    // Never reached, but it makes the lambda a coroutine; without it the exception would leave the
    // call to work() instead of the task on the runtime.
    co_return 0;
  };
  QObject view;
  io(work(), &view, [](int) {});
  // Bounded: the task aborts the process long before this.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

void run_panicking_spawn() {
  spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("disk exploded");
    co_return;
  }());
  std::this_thread::sleep_for(std::chrono::seconds(30));  // bounded, as above
}

TEST(RuntimeDeathTest, EscapingExceptionStopsTheProcess) {
  // The second argument is a pattern looked for in the child's stderr, so the exception's own text
  // has to be printed before the process dies.
  EXPECT_DEATH(run_panicking_task(), "an I/O task panicked: socket exploded");
  EXPECT_DEATH(run_panicking_spawn(), "an I/O task panicked: disk exploded");
}

}  // namespace
}  // namespace kest::rt
