// Menus open up from the bars and down from the top bar, kept 8 px inside.
#include <gtest/gtest.h>

#include "app/meeting/controls/menu_placement.hpp"

namespace kest::meeting {
namespace {

TEST(MenuPlacement, CornerAndOffsetPerMenu) {
  struct Case {
    OpenMenu::Kind kind;
    PanelCorner corner;
    double offset;
  };
  const Case cases[] = {
      {OpenMenu::Kind::Mic, PanelCorner::BottomLeft, -30},      {OpenMenu::Kind::Camera, PanelCorner::BottomLeft, -30},
      {OpenMenu::Kind::Reactions, PanelCorner::BottomCentre, -30}, {OpenMenu::Kind::More, PanelCorner::BottomCentre, -30},
      {OpenMenu::Kind::Leave, PanelCorner::BottomRight, -30},   {OpenMenu::Kind::Security, PanelCorner::BottomCentre, -30},
      {OpenMenu::Kind::View, PanelCorner::TopRight, 14},        {OpenMenu::Kind::Info, PanelCorner::TopLeft, 14},
      {OpenMenu::Kind::Participant, PanelCorner::TopRight, 14}, {OpenMenu::Kind::Share, PanelCorner::BottomCentre, -30},
      {OpenMenu::Kind::Quality, PanelCorner::BottomRight, -30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu_placement(c.kind), (MenuPlacement{c.corner, c.offset})) << static_cast<int>(c.kind);
  }
}

TEST(MenuPlacement, PanelOriginFromCornerThenKeptInside) {
  struct Case {
    PanelCorner corner;
    double offset;
    MenuAnchor anchor;
    PanelOrigin origin;
  };
  // A 200 by 100 panel in a 1000 by 700 window.
  const Case cases[] = {
      {PanelCorner::TopLeft, 14, {300, 50}, {300, 64}},
      {PanelCorner::TopRight, 14, {300, 50}, {100, 64}},
      {PanelCorner::BottomLeft, -30, {300, 650}, {300, 520}},
      {PanelCorner::BottomRight, -30, {300, 650}, {100, 520}},
      {PanelCorner::BottomCentre, -30, {300, 650}, {200, 520}},
      // Near the bottom-right corner: moved to keep 8 px from both edges.
      {PanelCorner::TopLeft, 14, {990, 690}, {792, 592}},
      // A View menu opened at the left edge moves right.
      {PanelCorner::TopRight, 14, {20, 30}, {8, 44}},
      // Opening upwards at the top moves down.
      {PanelCorner::BottomCentre, -30, {500, 40}, {400, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_menu({c.corner, c.offset}, c.anchor, 200, 100, 1000, 700), c.origin)
        << c.anchor.x << "," << c.anchor.y;
  }
}

TEST(MenuPlacement, PanelLargerThanTheWindowKeepsItsStartInside) {
  EXPECT_EQ(place_menu({PanelCorner::BottomLeft, -30}, {50, 50}, 500, 400, 300, 200), (PanelOrigin{8, 8}));
}

}  // namespace
}  // namespace kest::meeting
