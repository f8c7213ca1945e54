/*
 * Derives the side panel's texts and rows from the meeting state without touching a widget.
 * people_panel_inputs settles the viewer's host rights first, because each row's menu button
 * depends on them.
 */
#include "app/meeting/controls/side_panel_model.hpp"

#include <fmt/format.h>

#include "app/meeting/participants.hpp"

namespace kest::meeting {

bool chat_off(std::string_view own_role, const call::Meta& meta) {
  return !is_host_role(own_role) && switch_forbids(meta, "chat", "none");
}

std::string person_label(std::string_view name, std::string_view role, bool is_me) {
  std::vector<std::string_view> tags;
  // A co-host's own row reads "Ann (Co-host, me)"; without tags the name stands alone, with no
  // empty brackets.
  if (role == "host") tags.push_back("Host");
  if (role == "cohost") tags.push_back("Co-host");
  if (is_me) tags.push_back("me");
  if (tags.empty()) return std::string(name);
  return fmt::format("{} ({})", name, fmt::join(tags, ", "));
}

PersonRow person_row(const MeetingParticipant& person, std::string_view role, bool viewer_is_host) {
  // Values go in by position, so they must follow PersonRow's field order; swapped flags would
  // still compile. The hand counts as raised when its field is not empty.
  return {person.identity, person.name,          person_label(person.name, role, person.is_me),
          !person.hand.empty(), person.mic_on, person.camera,
          viewer_is_host && !person.is_me};
}

PeoplePanelInputs people_panel_inputs(const MeetingState& state) {
  PeoplePanelInputs in;
  in.host = is_host_role(role_of(state.meta, state.identity));
  in.people.reserve(state.participants.size());
  for (const MeetingParticipant& person : state.participants)
    in.people.push_back(person_row(person, role_of(state.meta, person.identity), in.host));
  in.lobby = state.waiting;
  return in;
}

std::string people_title(std::size_t participants) { return fmt::format("Participants ({})", participants); }

std::string lobby_caption(std::size_t waiting) { return fmt::format("Waiting room ({})", waiting); }

}  // namespace kest::meeting
