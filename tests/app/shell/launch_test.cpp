// Launch: the main window with the root view on the welcome screen when no
// sign-in is saved, and the program ending with its last window only.

#include <QTimer>

#include "app/meeting/meeting_window.hpp"
#include "app/shell/launch.hpp"
#include "app/app_test_support.hpp"

namespace kest::app::testing {
namespace {

KestApp* root_view() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* root = window->findChild<KestApp*>()) return root;
  }
  return nullptr;
}

TEST_F(AppTest, LaunchOpensTheWelcomeScreenAndQuitsOnlyWithTheLastWindow) {
  launch();
  settle();
  KestApp* root = root_view();
  ASSERT_NE(root, nullptr);
  QWidget* main_window = root->window();
  EXPECT_EQ(main_window->windowTitle(), "Kest");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "org.tovelin.Kest");
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(root->page()));
  EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

  meeting::open_meeting_window(
      {.code = "123456789", .passcode = "", .name = "Ann", .client = api::ApiClient("http://127.0.0.1:1", {})});
  QWidget* meeting_window = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (qobject_cast<meeting::MeetingWindow*>(window)) meeting_window = window;
  }
  ASSERT_NE(meeting_window, nullptr);

  // In the event loop: close the main window, let a few turns pass, then
  // close the meeting window. Quitting at the first close would end the loop
  // before the second.
  bool meeting_closed = false;
  QTimer::singleShot(0, [&] {
    main_window->close();
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] {
        meeting_closed = true;
        meeting_window->close();
      });
    });
  });
  QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });  // a bound, never reached when it works
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(meeting_closed);
}

}  // namespace
}  // namespace kest::app::testing
