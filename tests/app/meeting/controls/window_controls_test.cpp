// The controls in the real meeting window: the bar only in the call, the
// side panel beside the stage, the menu layer over the whole window and
// closed by its rows and its backdrop, the chat sent from the panel, and the
// window's shortcut toggling the panel as the bar does; the chat input
// outliving the call's content and going with the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "app/meeting/controls/controls_view_fixture.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/top_level_widgets.hpp"

namespace kest::meeting::testing {
namespace {

class WindowControls : public ControlsViewTest {
 protected:
  void SetUp() override {
    ControlsViewTest::SetUp();
    MeetingServices::install(services());
    server_.on("GET", "/api/v1/m/c1", Reply::json(config_json()));
    server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
    server_.on("POST", "/api/m/c1/presence", Reply::json("{}"));
    server_.on("GET", "/api/m/c1/chat", Reply::json(R"({"messages":[]})"));
  }
  void TearDown() override {
    kest::testing::delete_top_level_widgets([](QWidget* window) { return qobject_cast<MeetingWindow*>(window); });
    MeetingServices::install(MeetingServices::system());
    ControlsViewTest::TearDown();
  }

  MeetingWindow* open() {
    open_meeting_window(target());
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<MeetingWindow*>(widget)) return window;
    return nullptr;
  }

  QWidget* in(MeetingWindow* window, const QString& id) const { return window->findChild<QWidget*>(id); }

  void click(MeetingWindow* window, const QString& id) {
    QWidget* widget = in(window, id);
    ASSERT_NE(widget, nullptr) << id.toStdString();
    const QPoint centre = widget->rect().center();
    QCursor::setPos(widget->mapToGlobal(centre));
    QTest::mouseClick(widget, Qt::LeftButton, {}, centre);
    settle();
  }
};

TEST_F(WindowControls, BarPanelAndMenusDrawnInTheMeetingWindow) {
  MeetingWindow* window = open();
  ASSERT_NE(window, nullptr);
  MeetingView& view = window->view();
  ASSERT_TRUE(wait_until([&] { return in(window, "join-now") != nullptr; }));
  EXPECT_EQ(in(window, "toolbar"), nullptr);

  click(window, "join-now");
  ASSERT_TRUE(wait_until([&] { return in(window, "toolbar") != nullptr; }));
  EXPECT_TRUE(std::holds_alternative<phase::InCall>(view.state().phase));
  // The bar runs along the window's bottom once the window has laid it out.
  const auto bar_bottom = [&] {
    QWidget* bar = in(window, "toolbar");
    return bar ? bar->mapTo(window, QPoint(0, bar->height())).y() : -1;
  };
  wait_until([&] { return bar_bottom() == window->height(); });
  EXPECT_EQ(bar_bottom(), window->height());

  click(window, "btn-chat");
  ASSERT_TRUE(wait_until([&] { return in(window, "side-panel") != nullptr; }));
  QWidget* panel = in(window, "side-panel");
  wait_until([&] { return panel->mapTo(window, QPoint(panel->width(), 0)).x() == window->width(); });
  EXPECT_EQ(panel->width(), 340);
  EXPECT_EQ(panel->mapTo(window, QPoint(panel->width(), 0)).x(), window->width());
  auto* input = window->findChild<QLineEdit*>("chat-input");
  ASSERT_NE(input, nullptr);
  server_.on("POST", "/api/m/c1/chat", Reply::json(R"({"message":)" + chat_json(7, "Ann", "hello") + "}"));
  input->setText("  hello ");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(input->text(), "");
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/chat") == 1; }));
  EXPECT_EQ(sent("/api/m/c1/chat").back(), R"(POST {"to":"everyone","body":"hello"})");
  ASSERT_TRUE(wait_until([&] { return window->findChild<QWidget*>("chat-body") != nullptr; }));

  // A menu lies over everything in the window, the window bar too.
  click(window, "btn-more");
  ASSERT_TRUE(wait_until([&] { return in(window, "menu-layer") != nullptr; }));
  QWidget* layer = in(window, "menu-layer");
  EXPECT_EQ(QRect(layer->mapTo(window, QPoint(0, 0)), layer->size()), window->rect());
  EXPECT_EQ(layer->parentWidget()->children().back(), layer);
  // For review by eye: the call with the chat open and the More menu over it.
  const QString folder = QDir::currentPath() + "/screenshots/meeting_controls";
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(window->grab().save(folder + "/window_call.png"));
  click(window, "more-hide-self");
  EXPECT_TRUE(view.state().hide_self);
  ASSERT_TRUE(wait_until([&] { return in(window, "menu-layer") == nullptr; }));

  // The backdrop closes a menu too.
  click(window, "btn-react");
  ASSERT_TRUE(wait_until([&] { return in(window, "menu-layer") != nullptr; }));
  QTest::mouseClick(in(window, "menu-layer"), Qt::LeftButton, {}, QPoint(2, 2));
  settle();
  EXPECT_FALSE(view.state().open_menu);
  ASSERT_TRUE(wait_until([&] { return in(window, "menu-layer") == nullptr; }));
  EXPECT_NE(in(window, "side-panel"), nullptr);

  // The window's shortcut toggles the panel as the bar's button does: the
  // chat opened by it clears the unread count.
  click(window, "btn-chat");
  ASSERT_FALSE(view.state().side_panel);
  view.state().unread = 3;
  QTest::keyClick(&window->screen(), Qt::Key_H, Qt::AltModifier);
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(true));
  EXPECT_EQ(view.state().unread, 0u);
}

// Joins in a new meeting window and types a draft into the open chat panel.
class WindowChat : public WindowControls {
 protected:
  MeetingWindow* window_with_draft() {
    MeetingWindow* window = open();
    if (!window) return nullptr;
    EXPECT_TRUE(wait_until([&] { return in(window, "join-now") != nullptr; }));
    click(window, "join-now");
    EXPECT_TRUE(wait_until([&] { return in(window, "btn-chat") != nullptr; }));
    click(window, "btn-chat");
    input_ = window->findChild<QLineEdit*>("chat-input");
    EXPECT_FALSE(input_.isNull());
    if (input_) QTest::keyClicks(input_, "draft");
    return window;
  }

  static void delete_later_ones() {
    for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QPointer<QLineEdit> input_;
};

TEST_F(WindowChat, ClosingTheWindowWithTheChatOpenDeletesTheInputOnce) {
  QPointer<MeetingWindow> window = window_with_draft();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(input_.isNull());
  window->close();
  delete_later_ones();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(input_.isNull());
}

TEST_F(WindowChat, TheCallEndingWithTheChatOpenLeavesTheInputToTheView) {
  QPointer<MeetingWindow> window = window_with_draft();
  ASSERT_NE(window, nullptr);
  MeetingView& view = window->view();
  view.on_call_event(call::CallEvent{call::CallEvent::Ended{"ended"}});
  ASSERT_TRUE(wait_until([&] { return in(window, "toolbar") == nullptr; }));
  // The call's content is gone; the input is still the view's, with its text.
  delete_later_ones();
  ASSERT_FALSE(input_.isNull());
  EXPECT_EQ(view.state().chat_input.get(), input_.data());
  EXPECT_EQ(input_->parent(), nullptr);
  EXPECT_EQ(input_->text(), "draft");
  window->close();
  delete_later_ones();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(input_.isNull());
}

}  // namespace
}  // namespace kest::meeting::testing
