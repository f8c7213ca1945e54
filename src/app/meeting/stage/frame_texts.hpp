#pragma once
// What the meeting window's frame derives from the meeting state: the clock
// text, the status tags, the title, the corner radii and the stage size.
// Pure, no Qt.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kest::meeting {

// The meeting clock: "mm:ss" below an hour, "h:mm:ss" from then on; "00:00"
// when `started` can't be read or lies in the future.
std::string meeting_clock_text(std::string_view started, std::chrono::system_clock::time_point now);

// The status pills of the top bar, in the order Theater, Recording, Locked.
struct StatusTag {
  const char* icon;
  const char* label;
  int colour;  // palette entry of the icon
  bool operator==(const StatusTag&) const = default;
};
std::vector<StatusTag> status_tags(const nlohmann::json& state);

// The live topic, else the loaded configuration's, else empty.
std::string meeting_title(const std::string& live_topic, const std::string* config_topic);

// Corner radii of the window: 12 (and 11 inside) only when the program draws
// its own decorations and the window is neither maximised nor full screen.
struct FrameLook {
  bool framed = false;
  float radius = 0;
  float inner_radius = 0;
};
FrameLook frame_look(bool client_side_decorations, bool maximised, bool full_screen);

inline constexpr float top_bar_height = 44;
inline constexpr float control_bar_height = 72;
inline constexpr float side_panel_width = 340;

// The stage's outer size inside a viewport.
struct StageSize {
  float width = 0;
  float height = 0;
};
StageSize stage_size(float viewport_width, float viewport_height, bool side_panel_open);

}  // namespace kest::meeting
