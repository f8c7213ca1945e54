#pragma once
// The user's meeting choices: the signed-in user's meeting preferences from
// the server, with five of them taken from this computer's preferences for a
// user who is not signed in.

#include <cstdint>

#include "app/store/saved.hpp"
#include "core/api/records.hpp"

namespace kest::meeting {

struct MeetingChoices {
  std::uint32_t gallery_size = 25;  // 4 to 49
  bool mute_on_join = false;
  bool video_off_on_join = false;
  bool join_audio = true;
  bool always_preview = true;
  bool confirm_leave = true;
  bool mirror = true;
  bool hd = false;
  bool show_names = true;
  bool hide_self = false;
  bool hide_non_video = false;
  bool noise_suppression = true;
  bool echo_cancellation = true;
  bool auto_gain = true;

  // Never fails: a missing or malformed value keeps its default.
  static MeetingChoices read(const api::MeetingConfig& config, const store::Prefs& prefs);

  bool operator==(const MeetingChoices&) const = default;
};

}  // namespace kest::meeting
