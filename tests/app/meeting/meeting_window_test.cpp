// The meeting window: one per server and code, its title and size, and the
// close request that hangs up.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/meeting/meeting_fixture.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/top_level_widgets.hpp"

namespace kest::meeting::testing {
namespace {

// Windows are looked up through Qt's list of top-level widgets, so no test owns one; `TearDown`
// deletes whatever is left.
class Window : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    MeetingServices::install(services());
    server_.on("GET", "/api/v1/m/c1", Reply::json(config_json()));
  }
  void TearDown() override {
    // The windows go first, while the services and the server they were opened with still exist;
    // only then are the system services put back.
    kest::testing::delete_top_level_widgets();
    MeetingServices::install(MeetingServices::system());
    MeetingTest::TearDown();
  }

  static std::vector<MeetingWindow*> windows() {
    std::vector<MeetingWindow*> found;
    // Hidden windows are skipped, so one that is closed but not yet deleted does not count.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<MeetingWindow*>(widget); window && window->isVisible()) found.push_back(window);
    return found;
  }
};

TEST_F(Window, OneWindowPerServerAndCode) {
  open_meeting_window(target("Ann", "first"));
  // Same server and code as the first call, so no second window appears and the first keeps its
  // own target: still "Ann" and "first".
  open_meeting_window(target("Bea", "second"));
  ASSERT_EQ(windows().size(), 1u);
  MeetingWindow* window = windows()[0];
  EXPECT_EQ(window->windowTitle(), "Kest meeting c1");
  EXPECT_EQ(window->size(), QSize(1280, 800));
  EXPECT_EQ(window->minimumSize(), QSize(640, 440));
  EXPECT_EQ(window->target().name, "Ann");
  EXPECT_EQ(window->target().passcode, "first");
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(window->view().state().phase); }));
  // The screen draws the pre-join form at its next render.
  ASSERT_TRUE(wait_until([&] { return window->findChild<QWidget*>("join-now") != nullptr; }));

  FakeKestServer other;
  // The code stays c1 and only the server address differs, which is enough for a second window.
  MeetingTarget elsewhere = target();
  elsewhere.client = api::ApiClient(other.base(), {});
  open_meeting_window(std::move(elsewhere));
  EXPECT_EQ(windows().size(), 2u);
}

TEST_F(Window, ClosingWithoutACallSendsNothingAndAReopenStartsAfresh) {
  open_meeting_window(target());
  ASSERT_EQ(windows().size(), 1u);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(windows()[0]->view().state().phase); }));
  const std::size_t before = server_.requests().size();
  windows()[0]->close();
  // Delivers any deletion the close left pending, as no event loop runs here to do it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(windows().empty());
  EXPECT_FALSE(server_.wait_for_requests(before + 1, 200ms));
  open_meeting_window(target("Cy"));
  ASSERT_EQ(windows().size(), 1u);
  // Checked before the event loop turns: a window kept from before would already be past Loading.
  EXPECT_EQ(windows()[0]->view().state().phase, MeetingPhase(phase::Loading{}));
  EXPECT_EQ(windows()[0]->target().name, "Cy");
}

}  // namespace
}  // namespace kest::meeting::testing
