// The control bar's widgets: ids, labels, colours, badges and clicks.
#include "app/meeting/controls/controls_fixture.hpp"

#include "app/ui/icon.hpp"

namespace kest::meeting::testing {
namespace {

class Toolbar : public ControlsWidgetTest {
 protected:
  QWidget* bar(const BarInputs& in) { return show(render_toolbar(toolbar_model(in), p, 11, recorder()), {1180, 72}); }
};

TEST_F(Toolbar, ButtonsInOrderWithTheirIdsLabelsAndIcons) {
  QWidget* window = bar({.participants = 3, .lobby = 2, .role = "host", .side_panel = true, .unread = 12});
  const char* ids[] = {"btn-mic",  "caret-mic",  "btn-cam",    "caret-cam", "btn-security", "btn-people",
                       "btn-chat", "btn-share",  "btn-record", "btn-react", "btn-more",     "btn-leave"};
  int last_x = -1;
  for (const char* id : ids) {
    QWidget* button = find(window, id);
    ASSERT_NE(button, nullptr) << id;
    const int x = button->mapTo(window, QPoint(0, 0)).x();
    EXPECT_GT(x, last_x) << id;
    last_x = x;
  }
  EXPECT_EQ(find(window, "toolbar")->height(), 72);
  EXPECT_EQ(find(window, "btn-people")->height(), 58);
  EXPECT_GE(find(window, "btn-people")->width(), 68);
  EXPECT_EQ(find(window, "caret-mic")->size(), QSize(22, 58));
  EXPECT_EQ(texts(find(window, "btn-people")), (std::vector<std::string>{"Participants 3", "2"}));
  EXPECT_EQ(texts(find(window, "btn-chat")), (std::vector<std::string>{"Chat", "12"}));
  EXPECT_EQ(texts(find(window, "btn-leave")), std::vector<std::string>{"End"});
  // The chat panel is open: its label is in the accent, the participants' is not.
  EXPECT_EQ(find(window, "btn-chat")->findChild<ui::Label*>()->drawn_color(), p.accent);
  EXPECT_EQ(find(window, "btn-people")->findChild<ui::Label*>()->drawn_color(), p.text);
  // Muted microphone and stopped camera in red; the share icon green.
  EXPECT_EQ(find(window, "btn-mic")->findChild<ui::Icon*>()->name(), "mic-off");
  EXPECT_EQ(find(window, "btn-mic")->findChild<ui::Icon*>()->color(), p.danger_bright);
  EXPECT_EQ(find(window, "btn-share")->findChild<ui::Icon*>()->color().toRgb().name(), "#3fb950");
  // The badge sits 6 px above the icon and 12 px beyond its right edge.
  QWidget* icon = find(window, "btn-chat")->findChild<ui::Icon*>();
  QWidget* badge = find(window, "btn-chat")->findChild<QWidget*>("badge");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->geometry().top(), icon->geometry().top() - 6);
  EXPECT_EQ(badge->geometry().right(), icon->geometry().right() + 12);
  EXPECT_EQ(static_cast<ui::Box*>(badge)->fill(), p.danger_bright);
}

TEST_F(Toolbar, ClicksAskForTheirActions) {
  QWidget* window = bar({.participants = 1, .role = "host"});
  for (const char* id : {"btn-mic", "caret-mic", "btn-cam", "caret-cam", "btn-security", "btn-people", "btn-chat",
                         "btn-share", "btn-record", "btn-react", "btn-more", "btn-leave"}) {
    click(find(window, id));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"toggle-mic", "menu 0", "toggle-video", "menu 1", "menu 5",
                                               "panel people", "panel chat", "share-click", "menu 2", "menu 3",
                                               "leave-click"}));
}

TEST_F(Toolbar, RecordIsDimmedWithItsTooltipAndGuestsSeeNoSecurity) {
  QWidget* window = bar({.participants = 1, .lobby = 4, .role = "attendee"});
  auto* record = find<ui::Box>(window, "btn-record");
  EXPECT_DOUBLE_EQ(record->opacity(), 0.55);
  EXPECT_FALSE(record->clickable());
  EXPECT_TRUE(record->toolTip().contains("Not in the desktop app yet"));
  EXPECT_EQ(find(window, "btn-security"), nullptr);
  EXPECT_EQ(find(window, "btn-people")->findChild<QWidget*>("badge"), nullptr);
  EXPECT_EQ(texts(find(window, "btn-leave")), std::vector<std::string>{"Leave"});
}

TEST_F(Toolbar, StatusPill) {
  auto* pill = toolbar_button("lock", "Locked", p.accent);
  EXPECT_EQ(pill->radius(), ui::round_radius);
  EXPECT_EQ(pill->fill(), control_hover());
  EXPECT_EQ(pill->objectName(), "");
  delete pill;
}

}  // namespace
}  // namespace kest::meeting::testing
