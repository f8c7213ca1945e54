#include "call/call_event.hpp"

#include <array>

namespace kest::call {

std::string_view end_reason_word(std::int64_t reason) {
  // By the LiveKit protocol's disconnect reasons, 0 to 10.
  static constexpr std::array<std::string_view, 11> words{
      "lost",       // unknown
      "left",       // the client disconnected
      "elsewhere",  // the same identity joined
      "lost",       // the server shuts down
      "removed",    // the participant was removed
      "ended",      // the room was deleted
      "lost",       // the server doesn't know the resumed session
      "lost",       // the join did not complete
      "lost",       // moved to another server
      "lost",       // the signal connection closed
      "ended",      // the room was closed
  };
  return reason >= 0 && reason < static_cast<std::int64_t>(words.size()) ? words[reason] : "lost";
}

}  // namespace kest::call
