#pragma once
// Where a pop-up menu of the meeting window goes (its width is its
// content's, menu_content.hpp): the corner of the panel put at the menu's point (the anchor moved up 30 px for
// the menus of the control and film bars, down 14 px for those of the top
// bar and the participants panel), and the panel kept 8 px inside the window.

#include "app/meeting/controls/open_menu.hpp"

namespace kest::meeting {

enum class PanelCorner { TopLeft, TopRight, BottomLeft, BottomRight, BottomCentre };

struct MenuPlacement {
  PanelCorner corner = PanelCorner::TopLeft;
  double offset = 0;  // added to the anchor's y
  bool operator==(const MenuPlacement&) const = default;
};

struct PanelOrigin {
  double x = 0;
  double y = 0;
  bool operator==(const PanelOrigin&) const = default;
};

inline constexpr double menu_window_margin = 8;

MenuPlacement menu_placement(OpenMenu::Kind kind);

// The panel's top-left corner in window coordinates for a panel `width` by
// `height`, moved (never resized) to stay `menu_window_margin` inside a window
// of `viewport_width` by `viewport_height`; a panel larger than that keeps
// its top and left edges inside.
PanelOrigin place_menu(const MenuPlacement& placement, MenuAnchor anchor, double width, double height,
                       double viewport_width, double viewport_height);

}  // namespace kest::meeting
