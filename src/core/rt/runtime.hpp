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

// Runs `work` on the runtime and hands its output to `continuation` on the
// thread of the Qt application (the UI thread). When `context` is destroyed
// before the output arrives, the work still runs to its end and the output is
// dropped. An exception escaping `work` stops the process. A non-void T must
// be default-constructible (Asio's completion signature needs one).
template <typename T, typename Continuation>
void io(asio::awaitable<T> work, QObject* context, Continuation continuation) {
  QPointer<QObject> guard(context);  // made and read on the UI thread only
  asio::co_spawn(runtime().executor(), std::move(work),
                 [guard = std::move(guard), continuation = std::move(continuation)](std::exception_ptr failure,
                                                                                    auto... output) mutable {
                   if (failure) task_panicked(failure);
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [guard = std::move(guard), continuation = std::move(continuation),
                        ... output = std::move(output)]() mutable {
                         if (guard) continuation(std::move(output)...);
                       },
                       Qt::QueuedConnection);
                 });
}

}  // namespace kest::rt
