// The root view's start page, welcome screen, backdrop and settings overlay.

#include <QDir>
#include <QFile>

#include "app/app_test_support.hpp"
#include "app/shell/backdrop.hpp"
#include "app/shell/welcome.hpp"
#include "app/ui/label.hpp"

namespace kest::app::testing {
namespace {

// Only the url and the email vary, so the email tells apart two entries that share a url.
store::SavedServer saved_server(std::string url, std::string email = "ann@example.org") {
  return store::SavedServer{
      .url = std::move(url), .name = "Server", .email = std::move(email), .display_name = "Ann", .jar = {}};
}

TEST(StartServer, IsTheFirstSavedServerNamedCurrent) {
  store::Saved saved;
  EXPECT_FALSE(start_server(saved));  // no current
  saved.servers = {saved_server("https://a.example"), saved_server("https://b.example", "first@example.org"),
                   saved_server("https://b.example", "second@example.org")};
  saved.current = "https://c.example";
  EXPECT_FALSE(start_server(saved));  // current names no saved server
  saved.current = "https://B.example";
  EXPECT_FALSE(start_server(saved));  // compared byte for byte
  saved.current = "https://b.example";
  // Entries two and three both match now; the email shows that the earlier one is taken.
  auto chosen = start_server(saved);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->email, "first@example.org");
}

TEST(FrameShape, OnlyAProgramDecoratedNormalWindowIsRounded) {
  struct Case {
    bool client_decorated, maximized, full_screen;
    int window_radius, inner_radius;
  };
  // A radius of 12 outside and 11 inside needs all three conditions: drawn by the program, not
  // maximized, not full screen. Cases two to four break one condition at a time, and both radii
  // drop to 0.
  for (const Case& c : {Case{true, false, false, 12, 11}, Case{true, true, false, 0, 0}, Case{true, false, true, 0, 0},
                        Case{false, false, false, 0, 0}}) {
    const FrameShape shape = frame_shape(c.client_decorated, c.maximized, c.full_screen);
    EXPECT_EQ(shape.rounded, c.window_radius > 0);
    EXPECT_EQ(shape.window_radius, c.window_radius);
    EXPECT_EQ(shape.inner_radius, c.inner_radius);
  }
}

TEST_F(AppTest, WithoutSavedServerStartsOnTheWelcomeScreen) {
  KestApp* app = make_app();
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app->page()));
  EXPECT_TRUE(std::holds_alternative<dialog::None>(app->modal()));
  QWidget* welcome = find(app, "welcome");
  ASSERT_NE(welcome, nullptr);
  QStringList texts;
  // The list pins both the wording and the order of the labels, so a ui::Label added anywhere on
  // the page fails here.
  for (auto* label : welcome->findChildren<ui::Label*>()) texts << label->text();
  EXPECT_EQ(texts, QStringList({"Self-hosted video meetings", "Join a meeting", "Sign in", "Settings",
                                "Version 1.2.0-beta.11"}));
  EXPECT_EQ(find(app, "welcome-join")->width(), 260);
  EXPECT_EQ(find(app, "welcome-sign-in")->size(), QSize(260, 42));
  // The window bar strip lies over the top of the page.
  QWidget* strip = find(app, "window-bar-strip");
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->geometry(), QRect(0, 0, 1180, 46));
}

TEST_F(AppTest, AStoreThatCannotBeSavedIsToldUntilASaveSucceeds) {
  KestApp* app = make_app();
  // A folder path through a plain file: every save fails.
  const QString blocker = config_.path() + "/blocker";
  // The temporary QFile closes at the end of the statement and leaves an empty plain file behind,
  // under which no folder can be created.
  ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
  qputenv("KEST_CONFIG_DIR", (blocker + "/inner").toUtf8());
  auto& store = store::Store::global_mut();
  store.save();
  // wait_saved reports that the save has finished, not that it succeeded: it is expected to be
  // true here although the write fails.
  ASSERT_TRUE(store.wait_saved(std::chrono::seconds(10)));
  QTRY_VERIFY(find(app, "store-error") != nullptr);
  QWidget* note = find(app, "store-error");
  EXPECT_TRUE(note->isVisible());
  QStringList texts;
  for (auto* label : note->findChildren<ui::Label*>()) texts << label->text();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("Kest couldn't save your sign-ins and preferences: ")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].endsWith(". Changes made now last until Kest closes.")) << texts[0].toStdString();
  EXPECT_TRUE(app->rect().contains(note->geometry()));
  const QString folder = QDir::currentPath() + "/screenshots/shell";
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(app->grab().save(folder + "/store_error.png"));

  // A save that succeeds again takes the note away.
  qputenv("KEST_CONFIG_DIR", config_.path().toUtf8());
  // The folder is looked up again when saving, so changing the variable is enough and the store
  // needn't be made anew.
  store.save();
  ASSERT_TRUE(store.wait_saved(std::chrono::seconds(10)));
  QTRY_VERIFY(find(app, "store-error") == nullptr);
}

TEST_F(AppTest, TabWalksTheWelcomeScreensControlsAndEnterActs) {
  KestApp* app = make_app();
  app->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app));
  // Falls back to the root view while no widget has the focus, so that a key press has a target.
  const auto focused = [app] { return QApplication::focusWidget() ? QApplication::focusWidget() : app; };
  // The window's activation puts the keyboard on the first control.
  EXPECT_EQ(focused()->objectName(), "welcome-join");
  QStringList reached;
  // Three steps over three controls: the last one wraps from the settings button back to the join
  // button.
  for (int step = 0; step < 3; ++step) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    reached << focused()->objectName();
  }
  EXPECT_EQ(reached, QStringList({"welcome-sign-in", "welcome-settings", "welcome-join"}));
  QTest::keyClick(focused(), Qt::Key_Backtab);
  EXPECT_EQ(focused()->objectName(), "welcome-settings");
  QTest::keyClick(focused(), Qt::Key_Backtab);
  // An assertion, because Return acts on whichever control has the focus and the page check after
  // it would otherwise mislead.
  ASSERT_EQ(focused()->objectName(), "welcome-sign-in");
  QTest::keyClick(focused(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(std::holds_alternative<page::SignIn>(app->page()));
}

TEST_F(AppTest, JoinOpensADialogThatABackdropPressClosesButACardPressDoesNot) {
  KestApp* app = make_app();
  click(find(app, "welcome-join"));
  // Points into the root view's modal variant, so it must not be used once the dialog has closed;
  // the later checks ask modal() again.
  const auto* join = std::get_if<dialog::Join>(&app->modal());
  ASSERT_NE(join, nullptr);
  EXPECT_FALSE(join->view->login());
  EXPECT_FALSE(join->view->initial());
  EXPECT_EQ(app->subscription_count(), 1u);
  auto* backdrop = find<ModalBackdrop>(app, "modal-backdrop");
  ASSERT_TRUE(backdrop->isVisible());
  EXPECT_EQ(backdrop->geometry(), app->rect());

  QWidget* card = find(app, "dialog");
  ASSERT_NE(card, nullptr);
  // Five pixels inside the card's lower left corner. A press there must not pass through to the
  // backdrop, which would close the dialog.
  click(card, QPoint(5, card->height() - 5));
  EXPECT_TRUE(std::holds_alternative<dialog::Join>(app->modal()));

  click(backdrop, QPoint(5, 5));
  EXPECT_TRUE(std::holds_alternative<dialog::None>(app->modal()));
  // The backdrop is hidden rather than destroyed, so the pointer still holds; the card itself is
  // gone from the tree.
  EXPECT_FALSE(backdrop->isVisible());
  EXPECT_EQ(find(app, "dialog"), nullptr);
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app->page()));
}

TEST_F(AppTest, EscapeClosesTheDialogAndItsCloseButtonEmitsItsResult) {
  KestApp* app = make_app();
  click(find(app, "welcome-join"));
  // The dialog gave the focus to its meeting input; Escape there reaches the backdrop.
  QWidget* focused = app->focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName(), "join-link");
  // The held Shift shows that a modifier doesn't stop Escape from closing.
  QTest::keyClick(focused, Qt::Key_Escape, Qt::ShiftModifier);
  settle();
  EXPECT_TRUE(std::holds_alternative<dialog::None>(app->modal()));

  click(find(app, "welcome-join"));
  click(find(app, "dialog-close"));
  EXPECT_TRUE(std::holds_alternative<dialog::None>(app->modal()));
}

TEST_F(AppTest, SignInIsPrefilledFromTheLastSavedServerAndBackReturnsToWelcome) {
  auto& saved = store::Store::global_mut().saved;
  saved.servers = {saved_server("https://a.example", "a@example.org"),
                   saved_server("https://b.example", "b@example.org")};
  // current names the first entry while the form must take the last, so a prefill that followed
  // current would fail.
  saved.current = "https://a.example";
  // Passing no server keeps the root view on the welcome screen although the store names a current
  // one.
  KestApp* app = make_app(std::nullopt);
  click(find(app, "welcome-sign-in"));
  const auto* sign_in = std::get_if<page::SignIn>(&app->page());
  ASSERT_NE(sign_in, nullptr);
  const auto& inputs = sign_in->view->inputs();
  // Just the url and the email come over; input 1 stays empty although the entry has the display
  // name "Ann".
  EXPECT_EQ(inputs[0]->text(), "https://b.example");
  EXPECT_EQ(inputs[1]->text(), "");
  EXPECT_EQ(inputs[2]->text(), "b@example.org");
  for (int masked : {3, 4, 5}) EXPECT_EQ(inputs[masked]->echoMode(), QLineEdit::Password);
  EXPECT_EQ(inputs[0]->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(find(app, "window-bar-strip")->isVisible());

  // Back replaces the page, so sign_in and inputs, which refer into it, aren't used past this
  // point.
  click(find(app, "back"));
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app->page()));
  EXPECT_EQ(store::Store::global().saved.servers.size(), 2u);
  EXPECT_EQ(store::Store::global().saved.current, "https://a.example");
  EXPECT_EQ(app->subscription_count(), 1u);
}

TEST_F(AppTest, SettingsFromWelcomeIsDrawnInsteadOfThePageWithoutStrip) {
  KestApp* app = make_app();
  click(find(app, "welcome-settings"));
  ASSERT_NE(app->settings(), nullptr);
  EXPECT_FALSE(app->settings()->login());
  EXPECT_TRUE(app->settings()->isVisible());
  // Settings replaces the welcome widgets in the tree rather than covering them; closing it brings
  // them back.
  EXPECT_EQ(find(app, "welcome"), nullptr);
  EXPECT_EQ(find(app, "window-bar-strip"), nullptr);

  click(find(app, "settings-back"));
  EXPECT_EQ(app->settings(), nullptr);
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app->page()));
  EXPECT_NE(find(app, "welcome"), nullptr);
}

TEST_F(AppTest, ADialogStaysOverTheSettingsOverlay) {
  KestApp* app = make_app();
  click(find(app, "welcome-join"));
  // Called directly, as the backdrop covers the settings button while the dialog is open.
  app->open_settings();
  settle();
  ASSERT_NE(app->settings(), nullptr);
  EXPECT_TRUE(std::holds_alternative<dialog::Join>(app->modal()));
  auto* backdrop = find(app, "modal-backdrop");
  EXPECT_TRUE(backdrop->isVisible());
  // The backdrop is the topmost layer.
  EXPECT_EQ(app->childAt(5, 5), backdrop);
}

}  // namespace
}  // namespace kest::app::testing
