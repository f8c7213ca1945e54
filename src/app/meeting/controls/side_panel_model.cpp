#include "app/meeting/controls/side_panel_model.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/meeting/controls/meeting_switches.hpp"
#include "app/portal/time_text.hpp"
#include "core/time/time.hpp"

namespace kest::meeting {

ChatRowText chat_row_text(const api::ChatMessage& message) {
  ChatRowText text;
  text.sender = message.from_name;
  if (message.to != "everyone") text.sender += " to " + (message.to_name.empty() ? "hosts" : message.to_name);
  if (const auto at = time::parse_server_time(message.at)) {
    text.time = portal::clock_time(date::floor<std::chrono::seconds>(at->local()));
  }
  text.deleted = message.deleted;
  text.body = message.deleted ? "This message was deleted." : message.body;
  if (message.file) text.file = "\U0001F4CE " + message.file->name;
  return text;
}

bool chat_off(std::string_view own_role, const api::Json& state) {
  return !is_host_or_cohost(own_role) && switch_is_text(state, "chat", "none");
}

std::string person_label(const PersonFacts& person) {
  std::vector<std::string_view> tags;
  if (person.role == "host") tags.push_back("Host");
  if (person.role == "cohost") tags.push_back("Co-host");
  if (person.is_me) tags.push_back("me");
  if (tags.empty()) return person.name;
  return fmt::format("{} ({})", person.name, fmt::join(tags, ", "));
}

PersonRow person_row(const PersonFacts& person, bool viewer_is_host) {
  return {person.identity,   person.name,  person_label(person),
          !person.hand.empty(), person.mic_on, person.video,
          viewer_is_host && !person.is_me};
}

std::string people_title(std::size_t participants) { return fmt::format("Participants ({})", participants); }

std::string lobby_caption(std::size_t waiting) { return fmt::format("Waiting room ({})", waiting); }

}  // namespace kest::meeting
