// The host's Security menu and the menu of one participant.
#include "app/meeting/controls/menu_content.hpp"

#include "app/meeting/controls/meeting_switches.hpp"

namespace kest::meeting {
namespace {

struct BoolSwitch {
  std::string_view key;
  std::string_view label;
  bool fallback;
};

row::Check setting_row(const api::Json& state, const BoolSwitch& row) {
  const bool value = switch_or(state, row.key, row.fallback);
  return row::Check{std::string(row.key), std::string(row.label), value, setting_request(std::string(row.key), !value)};
}

// "share" and "chat": ticked unless the state holds the text that forbids.
row::Check choice_row(const api::Json& state, std::string_view key, std::string_view label,
                      std::string_view forbidding) {
  const bool ticked = !switch_is_text(state, key, forbidding);
  return row::Check{std::string(key), std::string(label), ticked,
                    setting_request(std::string(key), ticked ? std::string(forbidding) : std::string("all"))};
}

control::Send on_target(std::string word, api::Json body, const std::string& identity) {
  body["target"] = identity;
  return {std::move(word), std::move(body)};
}

api::Json object_of(std::string_view key, std::string_view value) {
  api::Json body = api::Json::object();
  body[std::string(key)] = std::string(value);
  return body;
}

}  // namespace

control::Send setting_request(std::string key, api::Json value) {
  api::Json values = api::Json::object();
  values[std::move(key)] = std::move(value);
  api::Json body = api::Json::object();
  body["values"] = std::move(values);
  return {"setting", std::move(body)};
}

MenuContent security_menu(const api::Json& state) {
  return {300,
          {setting_row(state, {"locked", "Lock meeting", false}),
           setting_row(state, {"waiting_room", "Enable waiting room", false}), row::Separator{},
           row::Heading{"Allow participants to"}, choice_row(state, "share", "Share screen", "host"),
           choice_row(state, "chat", "Chat", "none"),
           setting_row(state, {"allow_rename", "Rename themselves", true}),
           setting_row(state, {"allow_unmute", "Unmute themselves", true}),
           setting_row(state, {"allow_video", "Start video", true}), setting_row(state, {"reactions", "React", true})}};
}

MenuContent participant_menu(const std::string& identity, const std::optional<ParticipantFacts>& target,
                             std::string_view own_role) {
  if (!target) return {200, {}};
  const api::Json none = api::Json::object();
  const auto item = [&](std::string id, std::string label, std::string word, api::Json body, bool danger = false) {
    return row::Item{std::move(id), std::nullopt, std::move(label), danger,
                     on_target(std::move(word), std::move(body), identity)};
  };
  MenuContent menu{260, {}};
  auto& rows = menu.rows;
  rows.push_back(target->mic_on ? item("pm-mute", "Mute", "mute", none)
                                : item("pm-ask", "Ask to unmute", "ask", object_of("what", "unmute")));
  rows.push_back(target->video ? item("pm-stop-video", "Stop video", "mute", object_of("what", "video"))
                               : item("pm-ask-video", "Ask to start video", "ask", object_of("what", "video")));
  rows.push_back(item("pm-spotlight", "Spotlight for everyone", "spotlight", object_of("mode", "replace")));
  if (target->hand_raised) rows.push_back(item("pm-lower", "Lower hand", "lower_hands", none));
  if (is_host(own_role)) {
    rows.push_back(row::Separator{});
    rows.push_back(item("pm-host", "Make host", "role", object_of("role", "host")));
    rows.push_back(target->role == "cohost"
                       ? item("pm-uncohost", "Withdraw co-host", "role", object_of("role", "attendee"))
                       : item("pm-cohost", "Make co-host", "role", object_of("role", "cohost")));
  }
  rows.push_back(row::Separator{});
  rows.push_back(item("pm-waiting", "Put in waiting room", "to_waiting", none));
  rows.push_back(item("pm-remove", "Remove", "remove", none, true));
  return menu;
}

}  // namespace kest::meeting
