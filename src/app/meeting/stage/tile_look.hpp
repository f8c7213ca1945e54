#pragma once
// What a participant tile shows, decided without Qt: the name chip's label
// and sizes, the avatar size and the badge in the top-right corner.

#include <optional>
#include <string>
#include <string_view>

namespace kest::meeting {

// The name followed by the role suffix (" (Host)", " (Co-host)") and, for the
// user, " (me)".
std::string tile_label(std::string_view name, std::string_view role, bool is_local);

// The avatar's side for a tile `height` high: 36% of it, within 28..110.
float tile_avatar_size(float height);
// Chip text: 11 px below a height of 140, else 12.5 px.
float tile_chip_text_size(float height);
// A reaction badge: 22 px below a height of 140, else 34 px.
float tile_reaction_size(float height);
inline constexpr float feedback_badge_size = 20;

// The chip shows while names are shown or the microphone is off.
inline bool tile_chip_shown(bool show_names, bool mic_on) { return show_names || !mic_on; }

// The emoji of a feedback key (exact match), none for any other word.
std::optional<std::string_view> feedback_emoji(std::string_view key);

// The top-right badge: the recent reaction's emoji, else the feedback emoji.
struct TileBadge {
  std::string text;
  float size = 0;
  bool operator==(const TileBadge&) const = default;
};
std::optional<TileBadge> tile_badge(const std::string* recent_reaction, std::string_view feedback, float height);

}  // namespace kest::meeting
