#include <fmt/format.h>

#include "call/call.hpp"

namespace kest::call {

// PLACEHOLDER until the LiveKit client's session lands: every join fails the
// way an unreachable media server does.
boost::asio::awaitable<JoinOutcome> join(std::string, std::string, std::shared_ptr<VideoFeed>) {
  co_return std::unexpected(
      fmt::format("Couldn't reach the meeting's media server ({}).", "this build has no media client yet"));
}

}  // namespace kest::call
