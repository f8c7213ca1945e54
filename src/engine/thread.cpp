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
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void Thread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  tasks_.clear();
}

bool Thread::is_current() const { return current_thread == this; }

Thread* Thread::current() { return current_thread; }

void Thread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Thread::post_blocking(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (running_ && !stopping_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  task();
}

void Thread::run() {
  current_thread = this;
  std::string os_name = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  current_thread = nullptr;
}

}  // namespace kest::engine
