#pragma once
// The side panel as data: whether the chat input shows, and the participants
// panel's rows, lobby and buttons.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/controls/control_action.hpp"
#include "app/meeting/meeting_state.hpp"
#include "app/meeting/participants.hpp"
#include "call/meta.hpp"
#include "core/api/records.hpp"

namespace kest::meeting {

// Chat is off for users other than hosts and co-hosts when the state's
// "chat" is the text "none".
bool chat_off(std::string_view own_role, const call::Meta& meta);

inline constexpr std::string_view chat_off_text = "The host has turned chat off.";
inline constexpr std::string_view chat_placeholder = "Message everyone";

// "Ann (Host, me)": the name, then the tags Host or Co-host and me.
std::string person_label(std::string_view name, std::string_view role, bool is_me);

struct PersonRow {
  std::string identity;
  std::string name;   // for the avatar
  std::string label;  // with its tags
  bool hand = false;
  bool mic_on = false;
  bool video = false;
  bool menu_button = false;  // "pm-" + identity, for hosts on others' rows
  bool operator==(const PersonRow&) const = default;
};
// `role`: the person's role in the live state.
PersonRow person_row(const MeetingParticipant& person, std::string_view role, bool viewer_is_host);

struct PeoplePanelInputs {
  std::vector<PersonRow> people;
  std::vector<api::Waiting> lobby;
  bool host = false;  // the viewer is host or co-host
};
// The participants panel's rows as the meeting state has them.
PeoplePanelInputs people_panel_inputs(const MeetingState& state);

std::string people_title(std::size_t participants);
std::string lobby_caption(std::size_t waiting);

}  // namespace kest::meeting
