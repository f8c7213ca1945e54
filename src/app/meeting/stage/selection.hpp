#pragma once
// The participant selections the stage, the theater and the video plan share:
// who is shown, who gets the large tile, who shares. Templates over the
// meeting's participant record (fields `identity`, `is_me`, `camera`,
// `sharing`), returning pointers into the caller's list, which they never copy.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kest::meeting {

// The list without those the hide choices leave out, order kept. The user's
// own tile is hidden only when somebody else is there; others without a
// camera go when `hide_non_video` is on.
template <class Participant>
std::vector<const Participant*> visible_participants(std::span<const Participant> participants, bool hide_self,
                                                     bool hide_non_video) {
  std::vector<const Participant*> out;
  out.reserve(participants.size());
  for (const Participant& p : participants) {
    if (p.is_me) {
      if (hide_self && participants.size() > 1) continue;
    } else if (hide_non_video && !p.camera) {
      continue;
    }
    out.push_back(&p);
  }
  return out;
}

// The string elements of the meeting state's "spotlight" array, in order.
std::vector<std::string> spotlight(const nlohmann::json& state);

// The large tile's person, searched in the whole list: the first spotlighted
// identity, the active speaker, the first other person, the first person.
template <class Participant>
const Participant* featured_participant(std::span<const Participant> participants,
                                        const std::vector<std::string>& spotlighted,
                                        const std::optional<std::string>& active_speaker) {
  auto find = [&](const std::string& identity) -> const Participant* {
    for (const Participant& p : participants)
      if (p.identity == identity) return &p;
    return nullptr;
  };
  if (!spotlighted.empty())
    if (const Participant* p = find(spotlighted.front())) return p;
  if (active_speaker)
    if (const Participant* p = find(*active_speaker)) return p;
  for (const Participant& p : participants)
    if (!p.is_me) return &p;
  return participants.empty() ? nullptr : &participants.front();
}

// The first participant of the whole list whose screen is shared.
template <class Participant>
const Participant* first_sharer(std::span<const Participant> participants) {
  for (const Participant& p : participants)
    if (p.sharing) return &p;
  return nullptr;
}

// A meeting switch read as the meeting state does: true only for the JSON
// value true inside a state object.
bool state_flag(const nlohmann::json& state, const char* name);

}  // namespace kest::meeting
