#pragma once
// What the call engine tells the meeting view, in the order it happened.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "call/meta.hpp"
#include "call/server_msg.hpp"

namespace kest::call {

struct CallEvent {
  // Participants or their tracks changed: read them again from the Call.
  struct ParticipantsChanged {};
  // Who speaks now, in the media server's order (the user included).
  struct ActiveSpeakers {
    std::vector<std::string> identities;
  };
  // The live meeting state; also the first event of every call.
  struct MetaChanged {
    Meta meta;
  };
  struct Server {
    ServerMsg message;
  };
  // A data message of another participant.
  struct Data {
    std::string topic;  // empty when the packet has none
    Json value;
    std::string sender;  // empty when the packet has none
  };
  // True when the session starts reconnecting, false when it is back.
  struct Reconnecting {
    bool reconnecting = false;
  };
  // False while the computer's sound system is gone (nothing plays or
  // records), true once it is back.
  struct SoundAvailable {
    bool available = true;
  };
  // Nothing to apply; render again.
  struct Redraw {};
  // The user's own screen share stopped by itself.
  struct ScreenShareEnded {};
  // The media session is over; reason is one of "left", "elsewhere", "lost",
  // "removed", "ended".
  struct Ended {
    std::string reason;
  };

  using Value = std::variant<ParticipantsChanged, ActiveSpeakers, MetaChanged, Server, Data, Reconnecting,
                             SoundAvailable, Redraw, ScreenShareEnded, Ended>;
  Value value;
};

// The Ended word of a LiveKit disconnect reason number.
std::string_view end_reason_word(std::int64_t reason);

}  // namespace kest::call
