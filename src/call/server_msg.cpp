/*
 * Parses a payload into a ServerMsg in two steps: the type word picks the alternative, then Fields
 * reads that alternative's members from the same object. A bad field doesn't stop the reading; it
 * clears one shared flag and yields a default value, and parse looks at the flag last and drops
 * the whole message if it is cleared. Fields that the alternative doesn't ask for are not looked
 * at here.
 */
#include "call/server_msg.hpp"

#include <array>
#include <limits>
#include <utility>

#include "call/strict_object.hpp"
#include "core/api/record_reader.hpp"

namespace kest::call {

namespace {

using Json = api::Json;
using Presence = StrictObject::Presence;

// The fields of one message, read by the rules every alternative shares: a
// repeated field or one of the wrong type spoils the message; a missing
// required one too.
class Fields {
 public:
  explicit Fields(StrictObject& read) : read_(read) {}

  bool ok() const { return ok_; }

  // A string field; `required` or empty text when absent.
  std::string text(std::string_view key, bool required = false) {
    Json* value = take(key, required);
    if (!value) return {};
    if (!value->is_string()) return fail<std::string>();
    return value->get<std::string>();
  }

  // Any JSON value, null included.
  Json any(std::string_view key) {
    Json* value = take(key, true);
    // The null returned for a missing field looks like an explicit one; the flag cleared in take
    // tells them apart.
    return value ? std::move(*value) : Json();
  }

  // Any JSON value; none when absent or null.
  std::optional<Json> optional_any(std::string_view key) {
    Json* value = take(key, false);
    if (!value || value->is_null()) return std::nullopt;
    return std::move(*value);
  }

  // An integer written without fraction or exponent, in the signed 64-bit
  // range; 0 when absent.
  std::int64_t integer(std::string_view key) {
    Json* value = take(key, false);
    if (!value) return 0;
    // The parser stores non-negative integers as unsigned, so 90 goes on to the second test and -5
    // returns here. 9223372036854775808 is one above the signed maximum and fails, as does 90.0, a
    // floating-point value.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return fail<std::int64_t>();
  }

  api::ChatMessage chat(std::string_view key) {
    Json* value = take(key, true);
    if (!value) return {};
    auto message = api::read_record<api::ChatMessage>(std::move(*value));
    if (!message) return fail<api::ChatMessage>();
    return std::move(*message);
  }

 private:
  // Null means absent or repeated, with the flag cleared where that spoils the message. Otherwise
  // the pointer leads into the object itself, so callers may move the value out, and a key should
  // be taken only once.
  Json* take(std::string_view key, bool required) {
    switch (read_.presence(key)) {
      case Presence::Absent:
        if (required) ok_ = false;
        return nullptr;
      case Presence::Repeated:
        ok_ = false;
        return nullptr;
      case Presence::Once:
        break;
    }
    return &*read_.object.find(key);
  }

  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  // Refers to the object that parse holds, which must outlive this reader.
  StrictObject& read_;
  bool ok_ = true;
};

// The tag decides which fields are required: a host without identity spoils the message, one
// without name gets an empty name.
ServerMsg::Value read_alternative(std::string_view tag, Fields& f) {
  using M = ServerMsg;
  if (tag == "chat") return M::Chat{f.chat("message")};
  if (tag == "chat_update") return M::ChatUpdate{f.chat("message")};
  if (tag == "ended") return M::Ended{};
  if (tag == "removed") return M::Removed{};
  if (tag == "to_waiting") return M::ToWaiting{};
  if (tag == "waiting") return M::Waiting{};
  if (tag == "rights") return M::Rights{};
  if (tag == "suspended") return M::Suspended{};
  if (tag == "host") {
    auto identity = f.text("identity", true);
    return M::Host{std::move(identity), f.text("name")};
  }
  if (tag == "muted") {
    auto what = f.text("what");
    return M::Muted{std::move(what), f.text("from")};
  }
  if (tag == "muted_all") return M::MutedAll{f.text("from")};
  if (tag == "ask") {
    auto what = f.text("what", true);
    return M::Ask{std::move(what), f.text("from")};
  }
  if (tag == "broadcast") {
    auto from = f.text("from");
    return M::Broadcast{std::move(from), f.text("text")};
  }
  if (tag == "poll") return M::Poll{f.any("poll")};
  if (tag == "poll_results") return M::PollResults{f.any("poll")};
  if (tag == "breakout_move") return M::BreakoutMove{f.optional_any("room")};
  if (tag == "breakout_closing") return M::BreakoutClosing{f.integer("seconds")};
  if (tag == "help") return M::Help{f.text("from")};
  // An unknown word reads no fields, so the flag stays set and parse returns Other rather than
  // none.
  return M::Other{};
}

}  // namespace

std::optional<ServerMsg> ServerMsg::parse(std::string_view payload) {
  auto read = read_strict_object(payload);
  if (!read || read->presence("type") != Presence::Once) return std::nullopt;
  const Json& tag = *read->object.find("type");
  if (!tag.is_string()) return std::nullopt;
  const std::string word = tag.get<std::string>();
  Fields fields(*read);
  ServerMsg message{read_alternative(word, fields)};
  if (!fields.ok()) return std::nullopt;
  return message;
}

}  // namespace kest::call
