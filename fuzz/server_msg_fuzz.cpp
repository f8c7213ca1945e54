// What the Kest server sends inside a call over the media server's data
// channel (chat, lobby and host messages) and keeps in the room's metadata.
// The first byte picks the reader; a message that reads carries only valid
// UTF-8, and a metadata text always gives a Meta (the default one when it
// does not read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "call/meta.hpp"
#include "call/server_msg.hpp"
#include "core/text/utf8.hpp"

using namespace kest::call;

namespace {

bool valid(const std::string& text) { return !kest::text::repair_utf8(text); }

bool valid(const kest::api::ChatMessage& message) {
  return valid(message.from) && valid(message.from_name) && valid(message.to) && valid(message.to_name) &&
         valid(message.body) && valid(message.at) && (!message.file || (valid(message.file->name) && valid(message.file->url)));
}

bool valid(const ServerMsg& message) {
  return std::visit(
      [](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerMsg::Chat> || std::is_same_v<M, ServerMsg::ChatUpdate>) {
          return valid(m.message);
        } else if constexpr (std::is_same_v<M, ServerMsg::Host>) {
          return valid(m.identity) && valid(m.name);
        } else if constexpr (std::is_same_v<M, ServerMsg::Muted> || std::is_same_v<M, ServerMsg::Ask>) {
          return valid(m.what) && valid(m.from);
        } else if constexpr (std::is_same_v<M, ServerMsg::Broadcast>) {
          return valid(m.from) && valid(m.text);
        } else if constexpr (std::is_same_v<M, ServerMsg::MutedAll> || std::is_same_v<M, ServerMsg::Help>) {
          return valid(m.from);
        } else {
          return true;
        }
      },
      message.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto message = ServerMsg::parse(text);
    if (message && !valid(*message)) std::abort();
  } else {
    const Meta meta = Meta::parse(text);
    if (!valid(meta.code) || !valid(meta.topic) || !valid(meta.host) || !valid(meta.passcode)) std::abort();
    for (const auto& [identity, role] : meta.roles)
      if (!valid(identity) || !valid(role)) std::abort();
  }
  return 0;
}
