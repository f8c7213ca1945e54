#pragma once
// Waiting on the media engine with a limit: an engine thread that hangs must
// not hold a leave, an unpublish or a close for ever. The work goes on by
// itself after the limit; only the waiting ends.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace kest::call {

// True when `work` finished within `limit`.
boost::asio::awaitable<bool> finish_within(boost::asio::awaitable<void> work, std::chrono::milliseconds limit);

// How long the call waits on one operation of the media session that gives
// nothing back (unpublish, data, close).
inline constexpr std::chrono::milliseconds engine_wait_limit{5000};

}  // namespace kest::call
