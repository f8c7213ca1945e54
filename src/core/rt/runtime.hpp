#pragma once
// The one process-wide I/O runtime: 4 worker threads named "kest-io" running
// an Asio io_context. Every server request and the media session's signalling
// run here; the UI thread hands work over with rt::io and never waits.

#include <exception>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace kest::rt {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr int worker_count = 4;
  static constexpr const char* thread_name = "kest-io";

  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Never destroyed in the program; tests do not destroy it either.
  ~Runtime();

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

 private:
  void stop();

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// The shared runtime, built on first use (once, even under concurrent first
// calls). Failing to build it stops the process with "the I/O runtime starts".
Runtime& runtime();

// Stops the process with "an I/O task panicked" and the failure's description.
[[noreturn]] void task_panicked(std::exception_ptr failure);

// Runs `fn` on the thread of the Qt application (the UI thread) unless
// `context` is gone by then. Callable from any thread; the guard itself is
// made on the UI thread (a QPointer copied across threads is safe to hold,
// and it is read only where it was made).
template <typename Fn>
void post_ui(QPointer<QObject> context, Fn fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [context = std::move(context), fn = std::move(fn)]() mutable {
        if (context) fn();
      },
      Qt::QueuedConnection);
}

// Runs `work` for its effect alone on `where` (the runtime's executor or a
// strand of it): nobody waits for it and its end is not reported. An
// exception escaping `work` stops the process.
template <typename T, typename Executor>
void spawn(const Executor& where, asio::awaitable<T> work) {
  asio::co_spawn(where, std::move(work), [](std::exception_ptr failure, auto...) {
    if (failure) task_panicked(failure);
  });
}

template <typename T>
void spawn(asio::awaitable<T> work) {
  spawn(runtime().executor(), std::move(work));
}

// Runs `work` on the runtime and hands its output to `continuation` on the
// UI thread. When `context` is destroyed before the output arrives, the work
// still runs to its end and the output is dropped. An exception escaping
// `work` stops the process. A non-void T must be default-constructible
// (Asio's completion signature needs one). Called on the UI thread.
template <typename T, typename Continuation>
void io(asio::awaitable<T> work, QObject* context, Continuation continuation) {
  asio::co_spawn(runtime().executor(), std::move(work),
                 [guard = QPointer<QObject>(context), continuation = std::move(continuation)](
                     std::exception_ptr failure, auto... output) mutable {
                   if (failure) task_panicked(failure);
                   post_ui(std::move(guard),
                           [continuation = std::move(continuation), ... output = std::move(output)]() mutable {
                             continuation(std::move(output)...);
                           });
                 });
}

}  // namespace kest::rt
