/*
 * Derives what the frame around the stage shows from the meeting's state and the window's size:
 * clock, tags, title, corners and stage measurements. Each function depends on its arguments
 * alone, so it can be called on every redraw.
 */
#include "app/meeting/stage/frame_texts.hpp"

#include <fmt/format.h>

#include "core/time/time.hpp"

namespace kest::meeting {

std::string meeting_clock_text(std::string_view started, std::chrono::system_clock::time_point now) {
  const auto start = time::parse_server_time(started);
  if (!start) return "00:00";
  // In whole seconds on both sides: nanoseconds overflow for starts some
  // centuries away.
  using std::chrono::floor;
  using std::chrono::seconds;
  const long long elapsed = (floor<seconds>(now) - floor<seconds>(start->instant)).count();
  const long long e = elapsed < 0 ? 0 : elapsed;
  // 3725 seconds give 1, 2 and 5, shown as "1:02:05".
  const long long h = e / 3600, m = (e / 60) % 60, s = e % 60;
  if (e >= 3600) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{:02}:{:02}", m, s);
}

std::vector<StatusTag> status_tags(const nlohmann::json& state) {
  std::vector<StatusTag> tags;
  if (!state.is_object()) return tags;
  // A missing key or a value that is not a boolean counts as false, so unexpected data shows no
  // tag and throws nothing.
  auto is_true = [&](const char* key) {
    const auto found = state.find(key);
    return found != state.end() && found->is_boolean() && found->get<bool>();
  };
  if (is_true("theater")) tags.push_back({"film", "Theater", 0});
  // Recording is an object, not a flag: an empty object or null means no tag.
  if (const auto recording = state.find("recording");
      recording != state.end() && recording->is_object() && !recording->empty()) {
    tags.push_back({"record", "Recording", 20});
  }
  if (is_true("locked")) tags.push_back({"lock", "Locked", 7});
  return tags;
}

std::string meeting_title(const std::string& live_topic, const std::string* config_topic) {
  if (!live_topic.empty()) return live_topic;
  return config_topic ? *config_topic : std::string{};
}

FrameLook frame_look(bool client_side_decorations, bool maximised, bool full_screen) {
  FrameLook look;
  look.framed = client_side_decorations && !maximised && !full_screen;
  look.radius = look.framed ? 12 : 0;
  // One less than the outer radius, and 0 for a square window, so it does not go negative.
  look.inner_radius = look.radius > 1 ? look.radius - 1 : 0;
  return look;
}

StageSize stage_size(float viewport_width, float viewport_height, bool side_panel_open) {
  // The bars take 116 px of the height and the panel 340 px of the width: 1280 × 720 with the
  // panel open leaves 940 × 604.
  return {viewport_width - (side_panel_open ? side_panel_width : 0), viewport_height - top_bar_height - control_bar_height};
}

}  // namespace kest::meeting
