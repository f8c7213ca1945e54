#pragma once
// People as the meeting window shows them, and the role questions the window
// asks of the live meeting state.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "call/meta.hpp"

namespace kest::call {
class Call;
class VideoFeed;
}  // namespace kest::call

namespace kest::meeting {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct MeetingParticipant {
  std::string identity;
  std::string name;
  std::string role;      // attribute "role", empty when absent
  std::string hand;      // attribute "hand": not empty while the hand is raised
  std::string feedback;  // attribute "feedback", empty when none
  std::string avatar;    // attribute "avatar"
  // A camera published and unmuted, and a screen or film shared: who shows
  // comes from what is published, never from what this call receives.
  bool camera = false;
  bool sharing = false;
  // The camera's picture while it is received.
  std::shared_ptr<call::VideoFeed> video;
  // The shared screen's or film's picture while it is received.
  std::shared_ptr<call::VideoFeed> screen;
  std::optional<std::string> film_title;
  bool user = false;  // attribute "user" is exactly "1"
  PictureSize share_size;
  std::int64_t joined_ms = 0;  // 0 for the user
  bool is_me = false;
  bool mic_on = false;
  bool speaking = false;
  std::uint8_t signal = 0;  // 3 excellent, 2 good, 1 poor, 0 lost
};

struct ParticipantAttributes {
  std::string role;
  std::string hand;
  std::string feedback;
  std::string avatar;
  bool user = false;
  bool operator==(const ParticipantAttributes&) const = default;
};

// The people of the call: the user first, then the others by the time they
// joined (a stable order for equal times). Copies texts and shares the
// picture holders.
std::vector<MeetingParticipant> snapshot_participants(const call::Call& call);

// The window's list of people kept up to date between changes: the list
// snapshot_participants makes, in which a change rewrites rows in place.
// When the call has the same people in the same order as at the last
// refresh, each row is written over its old self (no allocation for what is
// unchanged, no sort); a join, a leave or a new join time rebuilds the list.
class ParticipantRows {
 public:
  void refresh(std::vector<MeetingParticipant>& people, const call::Call& call);

 private:
  std::vector<std::size_t> row_of_;  // the call's order -> index in the list
};

ParticipantAttributes read_participant_attributes(const std::map<std::string, std::string>& attributes);

// The role the live state gives `identity`: its role word, else "attendee".
std::string role_of(const call::Meta& meta, std::string_view identity);
// True for a role of exactly "host" or "cohost".
bool is_host_role(std::string_view role);
// A switch of the live state that holds a JSON boolean; false otherwise.
bool pref_flag(const call::Meta& meta, std::string_view key);
// True when the live state forbids a change by `key` holding exactly
// `forbidding` (a missing state, key or another type allows it).
bool switch_forbids(const call::Meta& meta, std::string_view key, const call::Json& forbidding);

// Of the participants the stage shows, in their order, those with a camera
// picture, a live microphone or a host role; at most ten.
std::vector<const MeetingParticipant*> theater_presenters(std::span<const MeetingParticipant* const> visible,
                                                          const call::Meta& meta);

}  // namespace kest::meeting
