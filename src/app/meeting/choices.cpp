#include "app/meeting/choices.hpp"

#include <algorithm>
#include <string_view>

namespace kest::meeting {
namespace {

void read_flag(const api::Json& prefs, std::string_view key, bool& flag) {
  const auto found = prefs.find(key);
  if (found != prefs.end() && found->is_boolean()) flag = found->get<bool>();
}

std::uint32_t read_gallery_size(const api::Json& prefs) {
  constexpr std::uint32_t fallback = 25;
  const auto found = prefs.find("gallery_size");
  if (found == prefs.end()) return fallback;
  if (found->is_number_unsigned()) return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 4, 49));
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 4, 49));
  return fallback;
}

}  // namespace

MeetingChoices MeetingChoices::read(const api::MeetingConfig& config, const store::Prefs& prefs) {
  MeetingChoices choices;
  if (config.prefs.is_object()) {
    const api::Json& server = config.prefs;
    choices.gallery_size = read_gallery_size(server);
    read_flag(server, "mute_on_join", choices.mute_on_join);
    read_flag(server, "video_off_on_join", choices.video_off_on_join);
    read_flag(server, "join_audio", choices.join_audio);
    read_flag(server, "always_preview", choices.always_preview);
    read_flag(server, "confirm_leave", choices.confirm_leave);
    read_flag(server, "mirror", choices.mirror);
    read_flag(server, "hd", choices.hd);
    read_flag(server, "show_names", choices.show_names);
    read_flag(server, "hide_self", choices.hide_self);
    read_flag(server, "hide_non_video", choices.hide_non_video);
    read_flag(server, "noise_suppression", choices.noise_suppression);
    read_flag(server, "echo_cancellation", choices.echo_cancellation);
    read_flag(server, "auto_gain", choices.auto_gain);
  }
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
