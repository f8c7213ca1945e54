#pragma once
// An engine thread: a named thread with a task queue. Work is posted to it, or
// run on it while the caller waits (a blocking call runs inline when the caller
// already is that thread, so it never deadlocks on itself). The last owner of
// a thread's work may let go of it on that very thread (a task that holds the
// last reference to what owns the thread): the queue then outlives the object,
// held by the running thread, which ends on its own once that task returns.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace kest::engine {

class Thread {
 public:
  explicit Thread(std::string name);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The full name; the operating system sees its first 15 bytes.
  const std::string& name() const { return name_; }
  void set_name(std::string name);

  void start();
  // Runs the tasks already posted, then ends the thread and waits for it.
  // Tasks posted after stop are dropped.
  void stop();
  bool is_current() const;
  static Thread* current();

  void post(std::function<void()> task);

  template <typename F>
  auto blocking_call(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_current()) return f();
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    post_blocking([&task] { task(); });
    return result.get();
  }

 private:
  // What the running thread reads: shared with it, so that stopping the
  // thread from itself frees nothing that its loop still waits on.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;  // guarded by mutex
    bool running = false;                     // guarded by mutex
    bool stopping = false;                    // guarded by mutex
  };

  static void run(std::shared_ptr<Queue> queue, Thread* self, std::string name);
  // Runs the task on the thread; when the thread does not run, runs it here.
  void post_blocking(std::function<void()> task);

  std::string name_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

}  // namespace kest::engine
