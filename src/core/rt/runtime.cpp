#include "core/rt/runtime.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include "core/fatal.hpp"

namespace kest::rt {

Runtime::Runtime() : guard_(asio::make_work_guard(context_)) {
  workers_.reserve(worker_count);
  try {
    for (int i = 0; i < worker_count; ++i) {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), thread_name);
        context_.run();
      });
    }
  } catch (...) {
    stop();  // the threads already started must not outlive a failed build
    throw;
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
}

Runtime& runtime() {
  // A function-local static is built exactly once; concurrent first callers wait.
  static Runtime* const shared = [] {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      fatal(fmt::format("the I/O runtime starts: {}", e.what()));
    }
  }();
  return *shared;
}

void task_panicked(std::exception_ptr failure) {
  std::string description = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {}
  fatal(fmt::format("an I/O task panicked: {}", description));
}

}  // namespace kest::rt
