/*
 * Fills the choices in layers, later ones winning: the defaults, then the server's preferences of
 * the right type, then this computer's values for a user who is not signed in.
 */
#include "app/meeting/choices.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kest::meeting {
namespace {

// Only a JSON boolean counts: 1 or "true" leaves the flag as it was.
void read_flag(const api::Json& prefs, std::string_view key, bool& flag) {
  const auto found = prefs.find(key);
  if (found != prefs.end() && found->is_boolean()) flag = found->get<bool>();
}

// Whole numbers are brought into 4 to 49, so 2 gives 4 and 100 gives 49; -3, 25.5 and "9" give 25.
std::uint32_t read_gallery_size(const api::Json& prefs) {
  constexpr std::uint32_t fallback = 25;
  const auto found = prefs.find("gallery_size");
  if (found == prefs.end()) return fallback;
  // Clamped before narrowing: 4294967300 gives 49, while a cast first would wrap it to 4.
  if (found->is_number_unsigned()) return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 4, 49));
  // A non-negative number may also be held as a signed integer, which the test above does not
  // accept.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 4, 49));
  return fallback;
}

}  // namespace

MeetingChoices MeetingChoices::read(const api::MeetingConfig& config, const store::Prefs& prefs) {
  // A new flag needs its key and member here, or it keeps its default.
  static constexpr std::pair<std::string_view, bool MeetingChoices::*> flags[] = {
      {"mute_on_join", &MeetingChoices::mute_on_join},
      {"video_off_on_join", &MeetingChoices::video_off_on_join},
      {"join_audio", &MeetingChoices::join_audio},
      {"always_preview", &MeetingChoices::always_preview},
      {"confirm_leave", &MeetingChoices::confirm_leave},
      {"mirror", &MeetingChoices::mirror},
      {"hd", &MeetingChoices::hd},
      {"show_names", &MeetingChoices::show_names},
      {"hide_self", &MeetingChoices::hide_self},
      {"hide_non_video", &MeetingChoices::hide_non_video},
      {"noise_suppression", &MeetingChoices::noise_suppression},
      {"echo_cancellation", &MeetingChoices::echo_cancellation},
      {"auto_gain", &MeetingChoices::auto_gain},
  };
  MeetingChoices choices;
  if (config.prefs.is_object()) {
    choices.gallery_size = read_gallery_size(config.prefs);
    for (const auto& [key, member] : flags) read_flag(config.prefs, key, choices.*member);
  }
  // Must follow the server's values to override them; the other choices stay as read above.
  if (!config.signed_in) {
    choices.mute_on_join = prefs.join_muted;
    choices.video_off_on_join = prefs.join_video_off;
    choices.mirror = prefs.mirror;
    choices.hide_self = prefs.hide_self;
    choices.hide_non_video = prefs.hide_no_video;
  }
  return choices;
}

}  // namespace kest::meeting
