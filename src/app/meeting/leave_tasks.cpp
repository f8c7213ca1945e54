#include "app/meeting/leave_tasks.hpp"

#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

Running& running() {
  static Running* const shared = new Running;  // never destroyed: tasks may end during exit
  return *shared;
}

boost::asio::awaitable<void> leave_task(api::ApiClient client, std::string code, std::shared_ptr<call::Call> call,
                                        Leaving leaving) {
  // Each step's answer and error are dropped: the next step runs regardless.
  // Every awaitable is made before it is awaited: GCC 12 destroys the
  // temporaries of a co_await expression twice.
  if (leaving == Leaving::EndAll) {
    auto ending = client.act(code, "end", api::Json::object());
    co_await std::move(ending);
  } else if (leaving == Leaving::Leave) {
    auto leave = client.act(code, "leave", api::Json::object());
    co_await std::move(leave);
    auto absence = client.presence(code, false);
    co_await std::move(absence);
  }
  if (call) co_await call->leave();
}

}  // namespace

void start_leave_task(api::ApiClient client, std::string code, std::shared_ptr<call::Call> call, Leaving leaving) {
  {
    std::lock_guard lock(running().mutex);
    ++running().count;
  }
  boost::asio::co_spawn(rt::runtime().executor(),
                        leave_task(std::move(client), std::move(code), std::move(call), leaving),
                        [](std::exception_ptr failure) {
                          if (failure) rt::task_panicked(failure);
                          std::lock_guard lock(running().mutex);
                          --running().count;
                          running().ended.notify_all();
                        });
}

bool wait_for_leave_tasks(std::chrono::milliseconds within) {
  std::unique_lock lock(running().mutex);
  return running().ended.wait_for(lock, within, [] { return running().count == 0; });
}

}  // namespace kest::meeting
