#include "call/bounded_wait.hpp"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/rt/runtime.hpp"

namespace kest::call {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> finish_within(asio::awaitable<void> work, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  // The work may finish on another thread; a channel is safe to signal from
  // any of them, and its wait can be cancelled when the limit comes first.
  auto finished =
      std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(executor, 1);
  asio::co_spawn(executor, std::move(work), [finished](std::exception_ptr failure) {
    if (failure) rt::task_panicked(failure);
    finished->try_send(boost::system::error_code{});
  });
  asio::steady_timer timer(executor, limit);
  auto first = co_await (finished->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace kest::call
