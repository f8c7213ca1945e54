/*
 * Answers questions about people from their attributes and the live meeting state. Missing data
 * has a fixed answer: an empty text, the role "attendee" or false. The choice of presenters
 * combines the role lookup with what each participant publishes.
 */
#include "app/meeting/participants.hpp"

namespace kest::meeting {
namespace {

std::string attribute(const std::map<std::string, std::string>& attributes, const std::string& key) {
  const auto found = attributes.find(key);
  return found == attributes.end() ? std::string() : found->second;
}

}  // namespace

ParticipantAttributes read_participant_attributes(const std::map<std::string, std::string>& attributes) {
  return ParticipantAttributes{
      .role = attribute(attributes, "role"),
      .hand = attribute(attributes, "hand"),
      .feedback = attribute(attributes, "feedback"),
      .avatar = attribute(attributes, "avatar"),
      .user = attribute(attributes, "user") == "1",
  };
}

std::string role_of(const call::Meta& meta, std::string_view identity) {
  const auto found = meta.roles.find(std::string(identity));
  return found == meta.roles.end() ? std::string("attendee") : found->second;
}

bool is_host_role(std::string_view role) { return role == "host" || role == "cohost"; }

bool pref_flag(const call::Meta& meta, std::string_view key) {
  if (!meta.state.is_object()) return false;
  const auto found = meta.state.find(key);
  // Only a JSON boolean counts, so the number 1 or the text "true" gives false.
  return found != meta.state.end() && found->is_boolean() && found->get<bool>();
}

bool switch_forbids(const call::Meta& meta, std::string_view key, const call::Json& forbidding) {
  if (!meta.state.is_object()) return false;
  const auto found = meta.state.find(key);
  // Type and value must both match: with `forbidding` false, a stored true, null or "false" does
  // not forbid.
  return found != meta.state.end() && *found == forbidding;
}

// The result points at the caller's participants, so it must not be used after they are moved or
// destroyed.
std::vector<const MeetingParticipant*> theater_presenters(std::span<const MeetingParticipant* const> visible,
                                                          const call::Meta& meta) {
  constexpr std::size_t most = 10;
  std::vector<const MeetingParticipant*> presenters;
  for (const MeetingParticipant* participant : visible) {
    if (presenters.size() == most) break;
    // The role is read from `meta`, not from participant->role; a cohost with camera and
    // microphone off still qualifies.
    if (participant->camera || participant->mic_on || is_host_role(role_of(meta, participant->identity)))
      presenters.push_back(participant);
  }
  return presenters;
}

}  // namespace kest::meeting
