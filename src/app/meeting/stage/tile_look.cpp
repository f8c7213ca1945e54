/*
 * Picks a tile's label, sizes and badge from plain values, with no state kept between calls.
 */
#include "app/meeting/stage/tile_look.hpp"

#include <algorithm>

#include "app/meeting/controls/menu_content.hpp"

namespace kest::meeting {

std::string tile_label(std::string_view name, std::string_view role, bool is_local) {
  std::string label(name);
  if (role == "host") label += " (Host)";
  else if (role == "cohost") label += " (Co-host)";
  if (is_local) label += " (me)";
  return label;
}

// A height of 200 gives 72; the lower bound applies below about 78 and the upper one above about
// 306.
float tile_avatar_size(float height) { return std::clamp(0.36f * height, 28.0f, 110.0f); }
float tile_chip_text_size(float height) { return height < 140 ? 11 : 12.5f; }
float tile_reaction_size(float height) { return height < 140 ? 22 : 34; }

std::optional<std::string_view> feedback_emoji(std::string_view key) {
  for (const Feedback& row : feedback_table)
    if (key == row.value) return row.emoji;
  return std::nullopt;
}

// A null recent_reaction means there is none. While one is passed, the feedback key is not even
// looked up.
std::optional<TileBadge> tile_badge(const std::string* recent_reaction, std::string_view feedback, float height) {
  if (recent_reaction) return TileBadge{*recent_reaction, tile_reaction_size(height)};
  if (const auto emoji = feedback_emoji(feedback)) return TileBadge{std::string(*emoji), feedback_badge_size};
  return std::nullopt;
}

}  // namespace kest::meeting
