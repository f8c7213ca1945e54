// The menu layer: rows become widgets with their ids, a row's click asks for
// its action, a press inside the panel keeps the menu, a left press on the
// backdrop closes it and other buttons do nothing.
#include "app/meeting/controls/controls_fixture.hpp"

#include "app/meeting/controls/menu_layer.hpp"
#include "app/ui/icon.hpp"

namespace kest::meeting::testing {
namespace {

class MenuLayerTest : public ControlsWidgetTest {
 protected:
  MenuLayer* layer(const MenuContent& content, OpenMenu::Kind kind, MenuAnchor anchor, QSize viewport = {1000, 700}) {
    auto* made = render_menu_layer(content, menu_placement(kind), anchor, viewport, p, recorder());
    show(made, viewport);
    return made;
  }
};

TEST_F(MenuLayerTest, RowsClickAndTicks) {
  MenuLayer* made = layer(security_menu(call::Meta{}), OpenMenu::Kind::Security, {500, 650});
  EXPECT_EQ(made->size(), QSize(1000, 700));
  EXPECT_EQ(made->panel()->width(), 300);
  // Ticked rows carry the tick icon; unticked ones an empty slot.
  EXPECT_EQ(find(made, "locked")->findChild<ui::Icon*>(), nullptr);
  ASSERT_NE(find(made, "allow_video")->findChild<ui::Icon*>(), nullptr);
  EXPECT_EQ(find(made, "allow_video")->findChild<ui::Icon*>()->name(), "tick");
  click(find(made, "locked"));
  click(find(made, "share"));
  EXPECT_EQ(actions, (std::vector<std::string>{R"(send setting {"values":{"locked":true}})",
                                               R"(send setting {"values":{"share":"host"}})"}));
}

TEST_F(MenuLayerTest, PressesInsideThePanelStayAndOnlyALeftPressOutsideCloses) {
  MenuLayer* made = layer(leave_menu("host"), OpenMenu::Kind::Leave, {900, 650});
  ui::Box* panel = made->panel();
  // Bottom-right corner at the point 30 px above the click.
  EXPECT_EQ(panel->geometry().right() + 1, 900);
  EXPECT_EQ(panel->geometry().bottom() + 1, 620);
  // Between the rows: the panel's own padding.
  click(panel, QPoint(3, 3));
  EXPECT_TRUE(actions.empty());
  click(made, QPoint(10, 10), Qt::RightButton);
  click(made, QPoint(10, 10), Qt::MiddleButton);
  EXPECT_TRUE(actions.empty());
  click(made, QPoint(10, 10));
  EXPECT_EQ(actions, std::vector<std::string>{"close-menu"});
  actions.clear();
  click(find(made, "end-all"));
  EXPECT_EQ(actions, std::vector<std::string>{"end"});
}

TEST_F(MenuLayerTest, PanelKeptInsideTheWindow) {
  MenuLayer* view = layer(view_menu(true), OpenMenu::Kind::View, {20, 40});
  EXPECT_EQ(view->panel()->x(), 8);
  EXPECT_EQ(view->panel()->y(), 54);
  MenuLayer* info = layer(info_menu({"Topic", "1", "Ann", "", "http://x"}), OpenMenu::Kind::Info, {990, 690});
  EXPECT_EQ(info->panel()->geometry().right() + 1, 1000 - 8);
  EXPECT_EQ(info->panel()->geometry().bottom() + 1, 700 - 8);
}

TEST_F(MenuLayerTest, EmojiButtonsReact) {
  MenuLayer* made = layer(reactions_menu({.theater = true}), OpenMenu::Kind::Reactions, {500, 650});
  for (int i = 0; i < 10; ++i) EXPECT_NE(find(made, QStringLiteral("react-%1").arg(i)), nullptr) << i;
  EXPECT_EQ(find(made, "react-0")->size(), QSize(42, 42));
  EXPECT_EQ(find(made, "react-0")->findChild<ui::Label*>()->font().pixelSize(), 24);
  click(find(made, "react-2"));
  click(find(made, "fb-away"));
  EXPECT_EQ(actions, (std::vector<std::string>{"react \u2764\uFE0F", R"(send feedback {"value":"away"})"}));
}

TEST_F(MenuLayerTest, EmptyParticipantPanel) {
  MenuLayer* made = layer(participant_menu("gone", std::nullopt, "host"), OpenMenu::Kind::Participant, {500, 100});
  EXPECT_EQ(made->panel()->width(), 200);
  click(made->panel());
  EXPECT_TRUE(actions.empty());
  click(made, QPoint(5, 600));
  EXPECT_EQ(actions, std::vector<std::string>{"close-menu"});
}

}  // namespace
}  // namespace kest::meeting::testing
