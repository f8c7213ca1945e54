// The root view's page switching on the events of the portal, its dialogs
// and the settings page. Servers are closed loopback ports: the views'
// requests fail at once and never leave the machine.

#include "app/meeting/meeting_window.hpp"
#include "app/app_test_support.hpp"

#include <QElapsedTimer>

#include "support/fake_kest_server.hpp"

namespace kest::app::testing {
namespace {

// Runs the root view and plays the user's part by emitting the signals of its views, then checks
// which page, dialog, settings view or meeting window results. The login made here is handed to
// open_portal or to the sign-in page's result, and what the app remembers of it is read from the
// global store. Views belong to the app's current page or dialog, so a pointer to one is good only
// until the app moves on. After an emit, settle lets the app finish the change before it is
// checked.
portal::Login make_login(std::string url = "http://127.0.0.1:1", api::CookieJar jar = {{"sid", "s1"}}) {
  api::Me user;
  user.id = 7;
  user.name = "Ann Lee";
  user.email = "ann@example.org";
  user.avatar = "/avatars/7.png";
  return portal::Login{.server_name = "Example", .user = user, .client = api::ApiClient(std::move(url), jar)};
}

// Searches the application's top-level widgets, as a meeting window is not part of the root view.
// Hidden ones are left out, so a window that is closed but not yet deleted doesn't count.
std::vector<meeting::MeetingWindow*> meeting_windows() {
  std::vector<meeting::MeetingWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<meeting::MeetingWindow*>(widget); window && window->isVisible()) {
      windows.push_back(window);
    }
  }
  return windows;
}

// Starts each test signed in, with the portal as the page. portal_ only borrows the view that the
// page owns, so it must not be used once the page has changed, as after SignedOut.
class PortalTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app_ = make_app();
    app_->open_portal(make_login());
    settle();
    portal_ = std::get<page::Portal>(app_->page()).view.get();
  }

  // Emits from the portal itself, so the event takes the app's real connection. The portal must
  // still be the page.
  void send(portal::PortalEvent event) {
    emit portal_->portal_event(std::move(event));
    settle();
  }

  KestApp* app_ = nullptr;
  portal::Portal* portal_ = nullptr;
};

TEST_F(PortalTest, OpeningThePortalRemembersTheSignInAndDrawsNoStrip) {
  const auto& saved = store::Store::global().saved;
  ASSERT_EQ(saved.servers.size(), 1u);
  // The current server is remembered by its base address, which is also how SignedOut names it.
  EXPECT_EQ(saved.current, "http://127.0.0.1:1");
  const auto& server = saved.servers[0];
  EXPECT_EQ(server.name, "Example");
  EXPECT_EQ(server.email, "ann@example.org");
  EXPECT_EQ(server.display_name, "Ann Lee");
  EXPECT_EQ(server.jar, (api::CookieJar{{"sid", "s1"}}));
  EXPECT_EQ(app_->subscription_count(), 1u);
  EXPECT_TRUE(portal_->isVisible());
  EXPECT_EQ(find(app_, "window-bar-strip"), nullptr);
}

TEST_F(PortalTest, JoinWithoutTextOrWithTextThatIsNoLinkOpensTheDialogWithTheLogin) {
  // No text and text that is no link lead to the same dialog, which gets the text unchanged: none
  // stays none and "hello" is there to be corrected.
  for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>("hello")}) {
    send(portal::portal_event::Join{text});
    const auto* join = std::get_if<dialog::Join>(&app_->modal());
    ASSERT_NE(join, nullptr);
    ASSERT_TRUE(join->view->login());
    EXPECT_EQ(join->view->login()->server_name, "Example");
    EXPECT_EQ(join->view->initial(), text);
    EXPECT_TRUE(meeting_windows().empty());
    // The next round has to start without a dialog, or the old one could pass its checks.
    app_->close_modal();
    settle();
  }
}

TEST_F(PortalTest, JoinWithAMeetingIdOrLinkOpensTheMeetingWindowAndKeepsThePage) {
  struct Case {
    const char* text;
    const char* code;
    const char* passcode;
    const char* server;
    api::CookieJar cookies;  // the signed-in client's for its own server, none for another
  };
  // A bare id goes to the portal's own server, as does a link to port 1. Port 2 on the same host
  // is another server, so the session cookie must not go with it.
  const std::vector<Case> cases = {
      {"123456789", "123456789", "", "http://127.0.0.1:1", {{"sid", "s1"}}},
      {"http://127.0.0.1:1/j/111222333?pwd=own", "111222333", "own", "http://127.0.0.1:1", {{"sid", "s1"}}},
      {"http://127.0.0.1:2/j/987654321?pwd=abc", "987654321", "abc", "http://127.0.0.1:2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    send(portal::portal_event::Join{c.text});
    EXPECT_TRUE(std::holds_alternative<dialog::None>(app_->modal()));
    EXPECT_TRUE(std::holds_alternative<page::Portal>(app_->page()));
    auto windows = meeting_windows();
    ASSERT_EQ(windows.size(), 1u);
    const auto& target = windows[0]->target();
    EXPECT_EQ(target.code, c.code);
    EXPECT_EQ(target.passcode, c.passcode);
    EXPECT_EQ(target.name, "Ann Lee");
    EXPECT_EQ(target.client.base(), c.server);
    EXPECT_EQ(target.client.cookies(), c.cookies);
    // The same meeting again brings the open window forward.
    send(portal::portal_event::Join{c.text});
    EXPECT_EQ(meeting_windows().size(), 1u);
    // Removes the window, so the next case can again expect exactly one.
    delete windows[0];
  }
}

TEST_F(PortalTest, JoinWithTextWhenThePortalIsNotThePageOpensTheDialogWithoutLogin) {
  // Signing out replaces the page, and portal_ goes with it. The join below is therefore given to
  // the app directly and not through send.
  send(portal::portal_event::SignedOut{"http://127.0.0.1:1"});
  // A late join request of the released portal's kind, handled on the welcome page.
  app_->on_portal_event(portal::portal_event::Join{"123456789"});
  settle();
  const auto* join = std::get_if<dialog::Join>(&app_->modal());
  ASSERT_NE(join, nullptr);
  // With no portal there is no login to lend, so even a valid id opens the dialog, with the id
  // filled in.
  EXPECT_FALSE(join->view->login());
  EXPECT_EQ(join->view->initial(), "123456789");
  EXPECT_TRUE(meeting_windows().empty());
}

TEST_F(PortalTest, SignedOutForgetsTheServerAndKeepsAnOpenDialog) {
  // The dialog is opened before signing out, so the page changes beneath it. The backdrop must
  // stay visible too.
  send(portal::portal_event::Join{});
  send(portal::portal_event::SignedOut{"http://127.0.0.1:1"});
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app_->page()));
  EXPECT_TRUE(std::holds_alternative<dialog::Join>(app_->modal()));
  EXPECT_TRUE(store::Store::global().saved.servers.empty());
  // The current server is cleared along with its entry, or it would name a server that is no
  // longer in the list.
  EXPECT_FALSE(store::Store::global().saved.current);
  EXPECT_TRUE(find(app_, "modal-backdrop")->isVisible());
}

// Settings lie over the page and don't replace it: the portal is hidden but lives on, so portal_
// can be used throughout.
TEST_F(PortalTest, SettingsOverlayHidesThePortalUntilClosed) {
  send(portal::portal_event::OpenSettings{portal_->login()});
  ASSERT_NE(app_->settings(), nullptr);
  ASSERT_TRUE(app_->settings()->login());
  EXPECT_FALSE(portal_->isVisible());
  EXPECT_EQ(find(app_, "window-bar-strip"), nullptr);

  // Closed before its document loaded: the portal keeps its Login.
  click(find(app_, "settings-back"));
  EXPECT_EQ(app_->settings(), nullptr);
  EXPECT_TRUE(portal_->isVisible());
  EXPECT_EQ(portal_->login().user.name, "Ann Lee");
  EXPECT_EQ(portal_->login().user.avatar, "/avatars/7.png");
}

TEST_F(PortalTest, SignOutFromTheSettingsPageShowsTheWelcomeScreen) {
  send(portal::portal_event::OpenSettings{portal_->login()});
  // The page's own signal is emitted, so no button is needed. Both the overlay and the portal
  // beneath it have to go.
  emit app_->settings()->settings_event(settings::SettingsEvent::SignOut);
  settle();
  EXPECT_EQ(app_->settings(), nullptr);
  EXPECT_TRUE(std::holds_alternative<page::Welcome>(app_->page()));
  EXPECT_TRUE(store::Store::global().saved.servers.empty());
}

TEST_F(AppTest, SignInResultOpensThePortal) {
  KestApp* app = make_app();
  click(find(app, "welcome-sign-in"));
  auto* sign_in = std::get<page::SignIn>(app->page()).view.get();
  // Port 3 differs from the default of make_login, so the checks below show that this very login
  // was passed on and saved.
  emit sign_in->result(make_login("http://127.0.0.1:3"));
  settle();
  const auto* portal = std::get_if<page::Portal>(&app->page());
  ASSERT_NE(portal, nullptr);
  EXPECT_EQ(portal->view->login().client.base(), "http://127.0.0.1:3");
  EXPECT_EQ(store::Store::global().saved.current, "http://127.0.0.1:3");
  // Coming by way of the sign-in page gives two subscriptions, where a portal opened straight away
  // has one.
  EXPECT_EQ(app->subscription_count(), 2u);
}

// The server renews the session on a list load: the sign-in is saved again
// with the new cookie, or the next start would offer the retired one.
TEST_F(AppTest, ASessionCookieTheServerChangedIsSaved) {
  test::FakeKestServer server;
  // The load itself fails with 500, yet the cookie in its answer counts: the session was renewed
  // whatever became of the list.
  test::Reply renewed = test::Reply::json(R"({"error":"later"})", 500);
  renewed.set_cookies = {"sid=s2; Path=/; HttpOnly"};
  server.on("GET", "/api/v1/home", renewed);
  KestApp* app = make_app();
  app->open_portal(make_login(server.base()));
  // Reads the store afresh on each call, as the entry is saved again while the test waits. Without
  // a server it gives an empty jar, which matches neither cookie.
  const auto saved_jar = [] {
    const auto& servers = store::Store::global().saved.servers;
    return servers.empty() ? api::CookieJar{} : servers.front().jar;
  };
  // No event has been handled since the portal opened, so the answer can't be in yet and the first
  // cookie must still be saved.
  EXPECT_EQ(saved_jar(), (api::CookieJar{{"sid", "s1"}}));
  // Waits at most five seconds in steps of 10 ms, in which events are handled so that the answer
  // can arrive. When time runs out, the check after the loop fails.
  QElapsedTimer waited;
  waited.start();
  while (saved_jar() != api::CookieJar{{"sid", "s2"}} && waited.elapsed() < 5000) QTest::qWait(10);
  EXPECT_EQ(saved_jar(), (api::CookieJar{{"sid", "s2"}}));
  EXPECT_EQ(store::Store::global().saved.current, server.base());
}

TEST_F(AppTest, JoinDialogTargetOpensAMeetingWindowAndClosesTheDialog) {
  // Nobody is signed in here, so the name and the client, which has no cookies, come from the
  // dialog's result alone.
  KestApp* app = make_app();
  click(find(app, "welcome-join"));
  auto* dialog = std::get<dialog::Join>(app->modal()).view.get();
  emit dialog->result(meeting::MeetingTarget{
      .code = "555666777", .passcode = "", .name = "Guest", .client = api::ApiClient("http://127.0.0.1:1", {})});
  settle();
  EXPECT_TRUE(std::holds_alternative<dialog::None>(app->modal()));
  auto windows = meeting_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->target().name, "Guest");
}

}  // namespace
}  // namespace kest::app::testing
