#pragma once
// Calls joined through the real LiveKit client for end-to-end tests: the
// join, running a call operation, and waiting for an event of one kind.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "call/call.hpp"
#include "call/engine_call.hpp"
#include "call/livekit_client.hpp"
#include "core/rt/runtime.hpp"

namespace kest::call::testing {

// The product's join; with `sources`, the same join over the LiveKit client
// with the call's own media taken from there.
inline JoinOutcome join_now(std::string url, std::string token, std::optional<MediaSources> sources = std::nullopt) {
  auto joining = [](std::string url, std::string token,
                    std::optional<MediaSources> sources) -> boost::asio::awaitable<JoinOutcome> {
    auto preview = std::make_shared<VideoFeed>();
    if (!sources) co_return co_await join(std::move(url), std::move(token), std::move(preview));
    auto client = livekit_client();
    auto inner = join_with(*client, std::move(url), std::move(token), std::move(preview), std::move(*sources));
    co_return co_await std::move(inner);
  };
  auto future = boost::asio::co_spawn(rt::runtime().executor(),
                                      joining(std::move(url), std::move(token), std::move(sources)),
                                      boost::asio::use_future);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return std::unexpected(std::string("the join hung"));
  return future.get();
}

// Runs one operation of a call on the runtime and gives its result.
template <typename T>
T run(boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(rt::runtime().executor(), std::move(task), boost::asio::use_future);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a call operation hung";
    std::abort();  // the task still refers to the test's objects
  }
  return future.get();
}

// The next event of kind E within `within`, skipping the others.
template <typename E>
std::optional<E> next_of(EventReceiver& events, std::chrono::milliseconds within = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    auto event =
        events.receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!event) break;
    if (auto* wanted = std::get_if<E>(&event->value)) return std::move(*wanted);
  }
  return std::nullopt;
}

}  // namespace kest::call::testing
