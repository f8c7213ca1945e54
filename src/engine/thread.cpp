/*
 * Tasks are pushed under the queue's mutex, and the loop in run takes them off one at a time and
 * runs each with the mutex released. Stopping flags the queue, wakes the loop, then joins the
 * thread, or detaches it when the caller is that thread. A stopped object can be started again,
 * since start resets the flags.
 */
#include "engine/thread.hpp"

#include <pthread.h>

namespace kest::engine {

namespace {
thread_local Thread* current_thread = nullptr;
}

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() { stop(); }

void Thread::set_name(std::string name) { name_ = std::move(name); }

void Thread::start() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->running) return;
  queue_->running = true;
  queue_->stopping = false;
  // The thread gets its own reference to the queue and a copy of the name, so a later set_name
  // does not reach the operating system.
  thread_ = std::thread(&Thread::run, queue_, this, name_);
}

void Thread::stop() {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->running) return;
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The thread cannot wait for itself: it ends after the task it runs now,
    // and from here on it is no longer this object's thread.
    thread_.detach();
    // This object may be destroyed before the running task returns, so current must not hand out
    // its address any more.
    current_thread = nullptr;
  } else if (thread_.joinable()) {
    thread_.join();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->running = false;
    dropped.swap(queue_->tasks);
  }
  // A dropped task may post while it goes, so it goes outside the lock.
  dropped.clear();
}

bool Thread::is_current() const { return current_thread == this; }

Thread* Thread::current() { return current_thread; }

void Thread::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->running || queue_->stopping) return;
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
}

void Thread::post_blocking(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->running && !queue_->stopping) {
      queue_->tasks.push_back(std::move(task));
      queue_->wake.notify_one();
      return;
    }
  }
  // The mutex is released by now, so the task may itself post to this object.
  task();
}

void Thread::run(std::shared_ptr<Queue> queue, Thread* self, std::string name) {
  current_thread = self;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&queue] { return queue->stopping || !queue->tasks.empty(); });
      // Leaving only on an empty queue lets a stop from another thread finish the posted tasks
      // first.
      if (queue->tasks.empty()) break;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
  }
  current_thread = nullptr;
}

}  // namespace kest::engine
