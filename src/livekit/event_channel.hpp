#pragma once
// An unbounded channel of events between the session's strand (the writer)
// and one reader task. A push never waits, so the session never stalls on a
// slow reader; the reader waits without holding a thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kest::livekit {

template <class T>
class EventChannel {
 public:
  EventChannel() : state_(std::make_shared<State>()) {}

  // Any thread. After close() the item is dropped.
  void push(T item) {
    std::unique_lock lock(state_->lock);
    if (state_->closed) return;
    state_->items.push_back(std::move(item));
    wake(lock);
  }

  // Any thread. The reader gets what was pushed before, then the end.
  void close() {
    std::unique_lock lock(state_->lock);
    state_->closed = true;
    wake(lock);
  }

  bool closed() const {
    std::lock_guard lock(state_->lock);
    return state_->closed;
  }

  // The next item, or nothing once the channel is closed and drained. One
  // reader at a time.
  boost::asio::awaitable<std::optional<T>> next() const {
    const auto state = state_;
    for (;;) {
      bool ended = false;
      auto item = take(*state, ended);
      if (item || ended) co_return item;
      co_await wait(state);
    }
  }

 private:
  using Waiter = boost::asio::any_completion_handler<void()>;

  struct State {
    mutable std::mutex lock;
    std::deque<T> items;
    bool closed = false;
    std::optional<Waiter> waiter;
  };

  // Kept out of the coroutine: g++ 12 mishandles locals that live across
  // a co_return inside a locked scope.
  static std::optional<T> take(State& state, bool& ended) {
    std::lock_guard lock(state.lock);
    if (!state.items.empty()) {
      std::optional<T> item(std::move(state.items.front()));
      state.items.pop_front();
      return item;
    }
    ended = state.closed;
    return std::nullopt;
  }

  // Completes when an item or the end is there.
  static boost::asio::awaitable<void> wait(std::shared_ptr<State> state) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [state](auto handler) {
          // Resuming posts the reader back to its own executor.
          auto executor = boost::asio::get_associated_executor(handler);
          Waiter resume(
              [executor, handler = std::move(handler)]() mutable { boost::asio::post(executor, std::move(handler)); });
          std::unique_lock lock(state->lock);
          if (!state->items.empty() || state->closed) {
            lock.unlock();
            std::move(resume)();
            return;
          }
          state->waiter.emplace(std::move(resume));
        },
        boost::asio::use_awaitable);
  }

  void wake(std::unique_lock<std::mutex>& lock) {
    if (!state_->waiter) return;
    // Moved out by construction: Boost 1.81's any_completion_handler cannot be
    // move-assigned.
    Waiter resume(std::move(*state_->waiter));
    state_->waiter.reset();
    lock.unlock();
    std::move(resume)();
  }

  std::shared_ptr<State> state_;
};

}  // namespace kest::livekit
