#pragma once
// Running a session in tests: awaitables on the I/O runtime with a bound,
// and an event log that reads a session's events as they come.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "core/rt/runtime.hpp"
#include "livekit/session.hpp"

namespace kest::livekit::test {

using namespace std::chrono_literals;

// The result of `work`, or nothing when it did not end within `within`.
template <class T>
std::optional<T> await_within(boost::asio::awaitable<T> work, std::chrono::milliseconds within = 30s) {
  // Wrapped in an optional: the future's result must be default-constructible.
  auto wrapped = [](boost::asio::awaitable<T> work) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(work);
  };
  auto future = boost::asio::co_spawn(rt::runtime().executor(), wrapped(std::move(work)), boost::asio::use_future);
  if (future.wait_for(within) != std::future_status::ready) return std::nullopt;
  return future.get();
}

inline bool await_within(boost::asio::awaitable<void> work, std::chrono::milliseconds within = 30s) {
  auto future = boost::asio::co_spawn(rt::runtime().executor(), std::move(work), boost::asio::use_future);
  if (future.wait_for(within) != std::future_status::ready) return false;
  future.get();
  return true;
}

inline std::optional<Connection> connect_within(std::string address, std::string token, ConnectOptions options = {},
                                                std::chrono::milliseconds within = 30s) {
  auto result = await_within(connect(std::move(address), std::move(token), std::move(options)), within);
  if (!result || !*result) {
    std::cerr << "not connected: " << (result ? result->error().display_text() : "timed out") << "\n";
    return std::nullopt;
  }
  return std::move(**result);
}

// Whether `ready` holds within `within`, polled.
inline bool becomes(const std::function<bool()>& ready, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class EventLog {
 public:
  explicit EventLog(EventStream stream) : state_(std::make_shared<State>()) {
    boost::asio::co_spawn(rt::runtime().executor(), read(std::move(stream), state_), boost::asio::detached);
  }

  std::vector<SessionEvent> events() const {
    std::lock_guard lock(state_->lock);
    return state_->events;
  }

  // The first event of kind E after `from` (an index into events()) that
  // `matches`, within `within`.
  template <class E>
  std::optional<E> wait_for(std::chrono::milliseconds within = 20s, std::size_t from = 0,
                            const std::function<bool(const E&)>& matches = {}) const {
    std::unique_lock lock(state_->lock);
    std::optional<E> found;
    state_->changed.wait_for(lock, within, [&] {
      for (std::size_t i = from; i < state_->events.size(); ++i)
        if (const E* e = std::get_if<E>(&state_->events[i]); e && (!matches || matches(*e))) {
          found = *e;
          return true;
        }
      return false;
    });
    return found;
  }

  // The position of the first event of kind E, if any.
  template <class E>
  std::optional<std::size_t> index_of(std::size_t from = 0) const {
    std::lock_guard lock(state_->lock);
    for (std::size_t i = from; i < state_->events.size(); ++i)
      if (std::holds_alternative<E>(state_->events[i])) return i;
    return std::nullopt;
  }

  bool ended_within(std::chrono::milliseconds within) const {
    std::unique_lock lock(state_->lock);
    return state_->changed.wait_for(lock, within, [&] { return state_->ended; });
  }

  std::size_t size() const {
    std::lock_guard lock(state_->lock);
    return state_->events.size();
  }

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<SessionEvent> events;
    bool ended = false;
  };

  static boost::asio::awaitable<void> read(EventStream stream, std::shared_ptr<State> state) {
    while (auto event = co_await stream.next()) {
      std::lock_guard lock(state->lock);
      state->events.push_back(std::move(*event));
      state->changed.notify_all();
    }
    std::lock_guard lock(state->lock);
    state->ended = true;
    state->changed.notify_all();
  }
  std::shared_ptr<State> state_;
};

}  // namespace kest::livekit::test
