// The host's Security menu and the menu of one participant.
#include "app/meeting/controls/menu_content.hpp"

#include "app/meeting/participants.hpp"

namespace kest::meeting {
namespace {

// One on/off setting of the meeting. The views do not own their text: the rows below pass
// literals, and setting_row copies them into strings before they reach the menu.
struct BoolSwitch {
  std::string_view key;
  std::string_view label;
  bool fallback;  // when the state holds no boolean under the key
};

// Only a real boolean counts. With "allow_rename" missing, or holding text, the fallback true is
// returned, and a state that is no object gives the fallback for each key.
bool switch_value(const call::Meta& meta, const BoolSwitch& row) {
  if (!meta.state.is_object()) return row.fallback;
  const auto found = meta.state.find(row.key);
  return found != meta.state.end() && found->is_boolean() ? found->get<bool>() : row.fallback;
}

// The click's value is fixed when the row is built, as the opposite of the tick shown: an unlocked
// meeting gives an unticked "locked" row that sends true. The key serves as row id too.
row::Check setting_row(const call::Meta& meta, const BoolSwitch& row) {
  const bool value = switch_value(meta, row);
  return row::Check{std::string(row.key), std::string(row.label), value,
                    control::Send{action::setting(std::string(row.key), !value)}};
}

// "share" and "chat": ticked unless the state holds the text that forbids.
row::Check choice_row(const call::Meta& meta, std::string_view key, std::string_view label,
                      std::string_view forbidding) {
  // The setting is text rather than a boolean. For "share", a ticked row sends "host" to forbid
  // it, and an unticked one sends "all" to allow it again.
  const bool ticked = !switch_forbids(meta, key, std::string(forbidding));
  return row::Check{std::string(key), std::string(label), ticked,
                    control::Send{action::setting(std::string(key), ticked ? std::string(forbidding) : "all")}};
}

row::Item item(std::string id, std::string label, MeetingAction send, bool danger = false) {
  return row::Item{std::move(id), std::nullopt, std::move(label), danger, control::Send{std::move(send)}};
}

}  // namespace

// The fallbacks make an empty state read as unlocked, without a waiting room, and with the four
// boolean permissions granted.
MenuContent security_menu(const call::Meta& meta) {
  return {300,
          {setting_row(meta, {"locked", "Lock meeting", false}),
           setting_row(meta, {"waiting_room", "Enable waiting room", false}), row::Separator{},
           row::Heading{"Allow participants to"}, choice_row(meta, "share", "Share screen", "host"),
           choice_row(meta, "chat", "Chat", "none"), setting_row(meta, {"allow_rename", "Rename themselves", true}),
           setting_row(meta, {"allow_unmute", "Unmute themselves", true}),
           setting_row(meta, {"allow_video", "Start video", true}), setting_row(meta, {"reactions", "React", true})}};
}

// The rows follow the target's present facts, so each offers the change that is possible now.
MenuContent participant_menu(const std::string& identity, const std::optional<ParticipantFacts>& target,
                             std::string_view own_role) {
  // Without facts about the participant there is nothing to offer, so the menu has no rows.
  if (!target) return {200, {}};
  MenuContent menu{260, {}};
  auto& rows = menu.rows;
  // A live microphone can be muted outright, but a muted one only gets a request; video below
  // works the same way.
  rows.push_back(target->mic_on ? item("pm-mute", "Mute", action::mute(identity))
                                : item("pm-ask", "Ask to unmute", action::ask_unmute(identity)));
  rows.push_back(target->video ? item("pm-stop-video", "Stop video", action::stop_video(identity))
                               : item("pm-ask-video", "Ask to start video", action::ask_video(identity)));
  rows.push_back(item("pm-spotlight", "Spotlight for everyone", action::spotlight(identity)));
  if (target->hand_raised) rows.push_back(item("pm-lower", "Lower hand", action::lower_hand(identity)));
  // Role rows for the host alone, not a co-host.
  if (own_role == "host") {
    rows.push_back(row::Separator{});
    rows.push_back(item("pm-host", "Make host", action::set_role("host", identity)));
    // Withdrawing sets the role to "attendee"; there is no separate action for it.
    rows.push_back(target->role == "cohost"
                       ? item("pm-uncohost", "Withdraw co-host", action::set_role("attendee", identity))
                       : item("pm-cohost", "Make co-host", action::set_role("cohost", identity)));
  }
  rows.push_back(row::Separator{});
  rows.push_back(item("pm-waiting", "Put in waiting room", action::to_waiting(identity)));
  rows.push_back(item("pm-remove", "Remove", action::remove(identity), true));
  return menu;
}

}  // namespace kest::meeting
