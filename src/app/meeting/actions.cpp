/*
 * Makes each meeting action as a word and a JSON body; nothing is sent from here. Actions on one
 * person go through targeted or qualified, which put the identity under "target". Several
 * functions share a word, and then the body alone tells them apart.
 */
#include "app/meeting/actions.hpp"

#include <utility>

namespace kest::meeting::action {
namespace {

MeetingAction targeted(std::string word, std::string identity) {
  // Only the word is given, so the body keeps its default, an empty object ready to take keys.
  MeetingAction action{std::move(word)};
  action.body["target"] = std::move(identity);
  return action;
}

// A body whose first key qualifies the target.
MeetingAction qualified(std::string word, std::string key, std::string value, std::string identity) {
  MeetingAction action{std::move(word)};
  action.body[key] = std::move(value);
  action.body["target"] = std::move(identity);
  return action;
}

}  // namespace

MeetingAction admit(std::string identity) { return targeted("admit", std::move(identity)); }

// Shares its word with admit but carries "all": true in place of a target.
MeetingAction admit_all() {
  MeetingAction action{"admit"};
  action.body["all"] = true;
  return action;
}

MeetingAction deny(std::string identity) { return targeted("deny", std::move(identity)); }

MeetingAction hand(bool raised) {
  MeetingAction action{"hand"};
  action.body["value"] = raised;
  return action;
}

// The value is not checked, and "" goes out as an empty string, not as a missing key.
MeetingAction feedback(std::string value) {
  MeetingAction action{"feedback"};
  action.body["value"] = std::move(value);
  return action;
}

// Differs from lower_hand only in having no target; mute_all and mute, by contrast, use different
// words.
MeetingAction lower_hands() { return MeetingAction{"lower_hands"}; }
MeetingAction lower_hand(std::string identity) { return targeted("lower_hands", std::move(identity)); }
MeetingAction mute_all() { return MeetingAction{"mute_all"}; }
MeetingAction mute(std::string identity) { return targeted("mute", std::move(identity)); }
// For "p1" the word is "mute" and the body {"what": "video", "target": "p1"}; without "what" it
// would equal mute("p1").
MeetingAction stop_video(std::string identity) { return qualified("mute", "what", "video", std::move(identity)); }
MeetingAction ask_unmute(std::string identity) { return qualified("ask", "what", "unmute", std::move(identity)); }
MeetingAction ask_video(std::string identity) { return qualified("ask", "what", "video", std::move(identity)); }
MeetingAction spotlight(std::string identity) {
  return qualified("spotlight", "mode", "replace", std::move(identity));
}
MeetingAction set_role(std::string role, std::string identity) {
  return qualified("role", "role", std::move(role), std::move(identity));
}
MeetingAction to_waiting(std::string identity) { return targeted("to_waiting", std::move(identity)); }
MeetingAction remove(std::string identity) { return targeted("remove", std::move(identity)); }

// The switch is nested one level down: key "chat" with false gives {"values": {"chat": false}}.
MeetingAction setting(std::string key, api::Json value) {
  MeetingAction action{"setting"};
  api::Json values = api::Json::object();
  values[key] = std::move(value);
  action.body["values"] = std::move(values);
  return action;
}

}  // namespace kest::meeting::action
