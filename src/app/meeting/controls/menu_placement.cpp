/*
 * Works out a menu's position in two steps: menu_placement picks the panel corner and vertical
 * shift for a kind of menu, and place_menu turns these, the anchor and the panel's final size into
 * a top-left origin, then pushes it inside the window. It is plain arithmetic without widgets,
 * with y growing downwards.
 */
#include "app/meeting/controls/menu_placement.hpp"

#include <algorithm>

namespace kest::meeting {

MenuPlacement menu_placement(OpenMenu::Kind kind) {
  constexpr double up = -30;
  constexpr double down = 14;
  switch (kind) {
    case OpenMenu::Kind::Mic:
      return {PanelCorner::BottomLeft, up};
    case OpenMenu::Kind::Camera:
      return {PanelCorner::BottomLeft, up};
    case OpenMenu::Kind::Reactions:
      return {PanelCorner::BottomCentre, up};
    case OpenMenu::Kind::More:
      return {PanelCorner::BottomCentre, up};
    case OpenMenu::Kind::Leave:
      return {PanelCorner::BottomRight, up};
    case OpenMenu::Kind::Security:
      return {PanelCorner::BottomCentre, up};
    case OpenMenu::Kind::View:
      return {PanelCorner::TopRight, down};
    case OpenMenu::Kind::Info:
      return {PanelCorner::TopLeft, down};
    case OpenMenu::Kind::Participant:
      return {PanelCorner::TopRight, down};
    case OpenMenu::Kind::Share:
      return {PanelCorner::BottomCentre, up};
    case OpenMenu::Kind::Quality:
      return {PanelCorner::BottomRight, up};
  }
  return {};
}

PanelOrigin place_menu(const MenuPlacement& placement, MenuAnchor anchor, double width, double height,
                       double viewport_width, double viewport_height) {
  const double w = width;
  const double px = anchor.x;
  const double py = anchor.y + placement.offset;
  PanelOrigin origin{px, py};
  switch (placement.corner) {
    case PanelCorner::TopLeft:
      break;
    case PanelCorner::TopRight:
      origin.x = px - w;
      break;
    case PanelCorner::BottomLeft:
      origin.y = py - height;
      break;
    case PanelCorner::BottomRight:
      origin = {px - w, py - height};
      break;
    case PanelCorner::BottomCentre:
      // A 280 by 100 panel anchored at (500, 700) with offset -30 has py 670 and so its origin at
      // (360, 570).
      origin = {px - w / 2, py - height};
      break;
  }
  // Right and bottom first, so that a panel too large for the window shows
  // its start.
  origin.x = std::max(std::min(origin.x, viewport_width - menu_window_margin - w), menu_window_margin);
  // In a 600 px high window a 700 px panel gives 600 - 8 - 700 = -108, which the margin raises to
  // 8. std::clamp would not do, as its bounds must not cross and here they can.
  origin.y = std::max(std::min(origin.y, viewport_height - menu_window_margin - height), menu_window_margin);
  return origin;
}

}  // namespace kest::meeting
