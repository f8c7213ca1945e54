#pragma once
// The control bar as data: which buttons it shows, with what icon, label,
// colour and badge, and what each click asks for; and the decisions behind
// the share and leave buttons and the side-panel toggle.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/controls/control_action.hpp"

namespace kest::meeting {

struct BarInputs {
  std::size_t participants = 0;  // the user's own entry included
  std::size_t lobby = 0;
  std::string role;  // the user's, "attendee" when not listed
  bool theater = false;
  std::optional<bool> side_panel;  // true: chat, false: participants
  std::size_t unread = 0;
  bool mic_live = false;
  bool camera_on = false;
  bool sharing = false;  // a screen share or a film, only with a call
  bool operator==(const BarInputs&) const = default;
};

// Palette entries 7 (text), 8 (muted) and 20 (red), and the fixed share green.
enum class BarColour { Text, Muted, Red, ShareGreen };

struct BarButton {
  std::string id;
  std::string icon;
  std::string label;  // empty for a caret
  BarColour colour = BarColour::Text;
  std::optional<std::string> badge;
  bool highlighted = false;  // the label in the accent colour
  bool caret = false;
  // None: the button does nothing (the record button).
  std::optional<ControlAction> action;
};

struct BarModel {
  std::vector<BarButton> devices;  // microphone and camera with their carets
  std::vector<BarButton> centre;
  std::string leave_label;
};

BarModel toolbar_model(const BarInputs& in);

inline constexpr std::string_view record_tooltip_text = "Not in the desktop app yet";

enum class ShareDecision { StopFilm, StopScreenShare, OpenShareMenu, StartScreenShare };
ShareDecision share_decision(bool has_call, bool film_playing, bool screen_sharing, bool theater);

// The leave button opens the Leave menu, or leaves at once.
bool leave_opens_menu(bool confirm_leave, std::string_view role);

struct SidePanelChange {
  std::optional<bool> panel;
  bool clear_unread = false;
  bool load_waiting = false;  // the participants panel opened for a host
};
SidePanelChange toggle_side_panel(std::optional<bool> current, bool chat, std::string_view role);

}  // namespace kest::meeting
