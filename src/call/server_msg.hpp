#pragma once
// A message of the Kest server inside a call: a JSON object whose "type"
// names the alternative, its fields beside it in the same object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/records.hpp"

namespace kest::call {

struct ServerMsg {
  using Json = api::Json;

  struct Chat {
    api::ChatMessage message;
  };
  struct ChatUpdate {
    api::ChatMessage message;
  };
  struct Ended {};
  struct Removed {};
  struct ToWaiting {};
  struct Waiting {};
  struct Rights {};
  struct Suspended {};
  struct Host {
    std::string identity;
    std::string name;
  };
  struct Muted {
    std::string what;  // "camera": the video; anything else: the microphone
    std::string from;  // empty: the host
  };
  struct MutedAll {
    std::string from;
  };
  struct Ask {
    std::string what;  // "video": the video; anything else: the microphone
    std::string from;
  };
  struct Broadcast {
    std::string from;
    std::string text;
  };
  struct Poll {
    Json poll;
  };
  struct PollResults {
    Json poll;
  };
  struct BreakoutMove {
    std::optional<Json> room;  // none when absent or null
  };
  struct BreakoutClosing {
    std::int64_t seconds = 0;
  };
  struct Help {
    std::string from;
  };
  // A tag word this program doesn't know; the word is not kept.
  struct Other {};

  using Value = std::variant<Chat, ChatUpdate, Ended, Removed, ToWaiting, Waiting, Rights, Suspended, Host, Muted,
                             MutedAll, Ask, Broadcast, Poll, PollResults, BreakoutMove, BreakoutClosing, Help, Other>;
  Value value;

  // None when the payload does not read; never logs.
  static std::optional<ServerMsg> parse(std::string_view payload);
};

}  // namespace kest::call
