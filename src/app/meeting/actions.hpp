#pragma once
// The meeting actions a user asks of the server from the meeting window:
// each is an action word and a body whose keys go out in the order written
// here, "action" being added last by the client.

#include <string>
#include <string_view>

#include "core/api/record_reader.hpp"

namespace kest::meeting {

struct MeetingAction {
  std::string word;
  api::Json body = api::Json::object();
  bool operator==(const MeetingAction&) const = default;
};

namespace action {

MeetingAction admit(std::string identity);
MeetingAction admit_all();
MeetingAction deny(std::string identity);
MeetingAction hand(bool raised);
// "yes", "no", "slow", "fast", "away", or "" to clear.
MeetingAction feedback(std::string value);
MeetingAction lower_hands();
MeetingAction lower_hand(std::string identity);
MeetingAction mute_all();
MeetingAction mute(std::string identity);
MeetingAction stop_video(std::string identity);
MeetingAction ask_unmute(std::string identity);
MeetingAction ask_video(std::string identity);
MeetingAction spotlight(std::string identity);
// "host", "cohost" or "attendee".
MeetingAction set_role(std::string role, std::string identity);
MeetingAction to_waiting(std::string identity);
MeetingAction remove(std::string identity);
// One live switch of the meeting and its new value.
MeetingAction setting(std::string key, api::Json value);

}  // namespace action
}  // namespace kest::meeting
