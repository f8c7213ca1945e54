// End to end in the program's own launch step: the main window on the
// welcome screen, a private configuration folder, the real credential store
// of the test run and the fake Kest server. A user signs in, or joins a
// meeting as a guest or signed in, through the widgets; the test reads what
// reached the server, accounts.json and the credential store.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QLineEdit>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "app/meeting/meeting_window.hpp"
#include "app/shell/launch.hpp"
#include "app/portal/join_dialog.hpp"
#include "app/sign_in/sign_in_fixture.hpp"
#include "app/top_level_widgets.hpp"

namespace kest::sign_in::testing {
namespace {

using test::FakeKestServer;
using test::RecordedRequest;
using test::Reply;

// A missing file reads as an empty string, so callers that need the file wait for it first.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the program through launch() in a private folder and drives it by object names. Tests
// call open_sign_in or join, then wait for the page, window or saved file that follows.
class SignInEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    config_ = std::filesystem::path(folder_.path().toStdString());
    // Has to be set before launch(), so that the program's store is read from and written to this
    // test's folder.
    qputenv("KEST_CONFIG_DIR", folder_.path().toUtf8());
    app::launch();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* root = window->findChild<app::KestApp*>()) app_ = root;
    }
    ASSERT_NE(app_, nullptr);
    settle_events();
  }
  void TearDown() override {
    kest::testing::delete_top_level_widgets();
    // Widgets released with deleteLater go only when their events are delivered. Sending those now
    // keeps such widgets from living on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::filesystem::path accounts() const { return config_ / "accounts.json"; }
  void finish_sign_in(bool create);

  // Gives null when no widget has the id, so a caller of click must be on the right page already.
  QWidget* find(const char* id) const { return app_->findChild<QWidget*>(id); }
  void click(const char* id) { press(find(id)); }
  static void type(QLineEdit* input, const std::string& text) { testing::type(input, QString::fromStdString(text)); }

  // The pointer is owned by the root view's page and goes when the page changes. It is null when
  // the click didn't lead to the sign-in page.
  SignIn* open_sign_in() {
    click("welcome-sign-in");
    auto* page = std::get_if<app::page::SignIn>(&app_->page());
    return page ? page->view.get() : nullptr;
  }

  // Signs in through the page; true once the portal shows.
  bool sign_in(const FakeKestServer& server) {
    SignIn* page = open_sign_in();
    if (!page) return false;
    type(page->inputs()[server_input], server.base());
    type(page->inputs()[email_input], "ann@example.org");
    type(page->inputs()[password_input], "pw");
    click("sign-in");
    return wait_until([&] { return std::holds_alternative<app::page::Portal>(app_->page()); }, 15s);
  }

  // The meeting windows open now, with their targets.
  static std::vector<meeting::MeetingWindow*> meeting_windows() {
    std::vector<meeting::MeetingWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // A closed window can still be in Qt's list, so hidden ones are left out.
      if (auto* window = qobject_cast<meeting::MeetingWindow*>(widget); window && window->isVisible())
        windows.push_back(window);
    }
    return windows;
  }

  // Fills the join dialog and presses Join.
  void join(const std::string& meeting, const std::string& server, const std::string& name) {
    auto* dialog = app_->findChild<join_dialog::JoinDialog*>("join-dialog");
    // A failed assertion here leaves join, not the calling test, which goes on to its own checks.
    ASSERT_NE(dialog, nullptr);
    type(dialog->findChild<QLineEdit*>("join-link"), meeting);
    // An empty server leaves the input with the text it had; it doesn't clear it.
    if (!server.empty()) type(dialog->findChild<QLineEdit*>("join-server"), server);
    type(dialog->findChild<QLineEdit*>("join-name"), name);
    click("join-submit");
  }

  QTemporaryDir folder_;
  std::filesystem::path config_;
  app::KestApp* app_ = nullptr;
};

// A server that also answers a meeting's configuration and join.
void script_meeting(FakeKestServer& server, const std::string& code) {
  server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  server.on(
      "GET", "/api/v1/m/" + code,
      Reply::json(R"({"code":")" + code +
                  R"(","pretty":"123 456 789","topic":"Standup","host":"Ann","needsPasscode":false,"owner":false,)"
                  R"("signedIn":false,"name":"","signalPort":7880,"hostVideo":true,"participantVideo":true,)"
                  R"("muteOnEntry":false})"));
  server.on("POST", "/api/m/" + code + "/join",
            Reply::json(R"({"state":"in","token":"t","room":"r","identity":"i","message":""})"));
}

// The meeting window loads the meeting (greeting, configuration) through the
// client it was given; its Join then sends the join request.
void load_and_join(meeting::MeetingWindow& window, const FakeKestServer& server) {
  // PreJoin follows the greeting and the configuration, so waiting for it also fixes the order in
  // which the requests reach the server.
  const auto prejoin = [&] { return std::holds_alternative<meeting::phase::PreJoin>(window.view().state().phase); };
  ASSERT_TRUE(wait_until(prejoin, 15s));
  // Counted beforehand, so the wait looks for one more join than the server had seen, not for a
  // first one.
  const std::size_t joins = server.count("POST", "/api/m/" + window.target().code + "/join");
  window.view().join();
  ASSERT_TRUE(wait_until(
      [&] { return server.count("POST", "/api/m/" + window.target().code + "/join") == joins + 1; }, 15s));
}

TEST_F(SignInEndToEnd, ASignInOpensThePortalAndSavesTheServerWithItsSessionInTheCredentialStore) {
  FakeKestServer server;
  script_sign_in(server);
  ASSERT_TRUE(sign_in(server));

  // The portal can show before the file is written, so the file is read again until the entry is
  // there.
  ASSERT_TRUE(wait_until([&] { return store::Store::load().saved.servers.size() == 1; }));
  const store::Store after = store::Store::load();
  const store::SavedServer& saved = after.saved.servers[0];
  EXPECT_EQ(saved.url, server.base());
  EXPECT_EQ(saved.name, "Test Server");
  EXPECT_EQ(saved.email, "ann@example.org");
  EXPECT_EQ(saved.display_name, "Ann Lee");
  EXPECT_EQ(saved.jar, (store::Jar{{"sid", "session-1"}}));  // read back from the credential store
  EXPECT_EQ(after.saved.current, server.base());
  const std::string file = read_file(accounts());
  EXPECT_EQ(file.find("session-1"), std::string::npos);  // never in the file
  // Parsing the raw file checks the program's own output without going through Store, which also
  // brings in the cookies.
  EXPECT_EQ(nlohmann::json::parse(file)["servers"][0]["url"], server.base());
}

// Signs in with a temporary password and chooses a new one, or creates an
// account; either way the portal opens with the session saved.
void SignInEndToEnd::finish_sign_in(bool create) {
  FakeKestServer server;
  // create chooses the path: the server then scripts a user without a temporary password, and the
  // page is switched over before the inputs are filled.
  script_sign_in(server, !create);
  server.on("POST", "/account/password", Reply::json(R"({"ok":true})"));
  SignIn* page = open_sign_in();
  ASSERT_NE(page, nullptr);
  if (create) click("switch-mode");
  type(page->inputs()[server_input], server.base());
  type(page->inputs()[name_input], "Ann Lee");
  type(page->inputs()[email_input], "ann@example.org");
  type(page->inputs()[password_input], "temp pw");
  click("sign-in");
  if (!create) {
    // The new password inputs come into use with this mode, which follows the server's answer, so
    // typing waits for it.
    ASSERT_TRUE(wait_until([&] { return page->mode() == SignInMode::NewPassword; }));
    type(page->inputs()[new_password_input], "mine");
    type(page->inputs()[confirm_input], "mine");
    click("choose");
  }
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<app::page::Portal>(app_->page()); }, 15s));
  const auto requests = sign_in_requests(server.requests());
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/hello");
  EXPECT_EQ(requests[1].target, create ? "/api/v1/sign-up" : "/api/v1/sign-in");
  if (create) EXPECT_EQ(requests[1].body, R"({"name":"Ann Lee","email":"ann@example.org","password":"temp pw"})");
  // The temporary password typed at sign-in is sent again as the current one; the user enters just
  // the new one, twice.
  if (!create) EXPECT_EQ(requests.back().body, R"({"current":"temp pw","new":"mine"})");
  ASSERT_TRUE(wait_until([&] { return store::Store::load().saved.servers.size() == 1; }));
  EXPECT_EQ(store::Store::load().saved.servers[0].jar, (store::Jar{{"sid", "session-1"}}));
}

TEST_F(SignInEndToEnd, ATemporaryPasswordIsReplacedThenThePortalOpens) { finish_sign_in(false); }

TEST_F(SignInEndToEnd, ANewAccountOpensThePortal) { finish_sign_in(true); }

TEST_F(SignInEndToEnd, BadInputShowsItsTextAndSavesNothing) {
  FakeKestServer wrong_password, other_app, too_old, page_server;
  // This server greets properly, so the failure comes from the sign-in request. The other three
  // fail at the greeting.
  wrong_password.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  wrong_password.on("POST", "/api/v1/sign-in", Reply::json(R"({"error":"Wrong email or password."})", 401));
  other_app.on("GET", "/api/v1/hello", Reply::json(hello_body("other")));
  too_old.on("GET", "/api/v1/hello", Reply::text("not found", 404));
  page_server.on("GET", "/api/v1/hello", Reply::text("<html>hello</html>"));
  struct Case {
    const char* what;
    std::string server;
    std::string name;  // creates an account when set
    std::string text;
  };
  // The malformed address and the long name are wrong in themselves; the other rows depend on what
  // a server answers. The long name is paired with a working server, so the address can't be what
  // is refused.
  const Case cases[] = {
      {"wrong password", wrong_password.base(), "", "Wrong email or password."},
      {"not a Kest server", other_app.base(), "", "That address doesn't answer as a Kest server."},
      {"a web page", page_server.base(), "", "That address doesn't answer as a Kest server."},
      {"a 404 greeting", too_old.base(), "",
       "This server runs an older version of Kest than the desktop app needs. Its admin can update it, or you can "
       "use it in a browser for now."},
      {"not a URL", "http://exa mple.org", "", "Enter the server's address, such as kest.example.org."},
      {"a name of 10,000 characters", wrong_password.base(), std::string(10000, 'n'),
       "That name is too long. Use at most 100 characters."},
  };
  SignIn* page = open_sign_in();
  ASSERT_NE(page, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two sides are compared as yes or no: the switch is pressed just when the page's mode and
    // the case disagree. With the first five names empty, that happens once, before the last case.
    if ((page->mode() == SignInMode::CreateAccount) != !c.name.empty()) click("switch-mode");
    type(page->inputs()[server_input], c.server);
    type(page->inputs()[name_input], c.name);
    type(page->inputs()[email_input], "ann@example.org");
    type(page->inputs()[password_input], "pw");
    click("sign-in");
    ASSERT_TRUE(wait_until([&] { return !page->busy(); }));
    EXPECT_EQ(page->error(), c.text);
    EXPECT_TRUE(std::holds_alternative<app::page::SignIn>(app_->page()));
  }
  // The folder started out empty, so a file at this point would mean that a failed sign-in had
  // been saved.
  EXPECT_FALSE(std::filesystem::exists(accounts()));
}

TEST_F(SignInEndToEnd, AServerThatNeverAnswersEndsAsUnreachable) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::never_answer());
  SignIn* page = open_sign_in();
  ASSERT_NE(page, nullptr);
  type(page->inputs()[server_input], server.base());
  type(page->inputs()[email_input], "ann@example.org");
  type(page->inputs()[password_input], "pw");
  click("sign-in");
  // Read before the event loop waits for an answer, so this is the button's label while the
  // request is open.
  EXPECT_EQ(app_->findChild<ui::Box*>("sign-in")->findChild<ui::Label*>()->text(), QString::fromUtf8("One moment…"));
  // The client's own time limit ends the request, so this wait has to be longer than that limit.
  ASSERT_TRUE(wait_until([&] { return !page->busy(); }, 60s));
  EXPECT_EQ(page->error(), "Couldn't reach the server. Check the address and your connection.");
  EXPECT_FALSE(std::filesystem::exists(accounts()));
}

TEST_F(SignInEndToEnd, AGuestJoinsByIdAndTheMeetingWindowsClientCarriesNoSession) {
  FakeKestServer server;
  script_meeting(server, "123456789");
  click("welcome-join");
  // The dashes are dropped on the way: the target's code below is 123456789.
  join("123-456-789", server.base(), "Bo Guest");
  // The window is there without waiting for the server; it loads the meeting itself afterwards.
  const auto windows = meeting_windows();
  ASSERT_EQ(windows.size(), 1u);
  const meeting::MeetingTarget& target = windows[0]->target();
  EXPECT_EQ(target.client.base(), server.base());
  EXPECT_EQ(target.code, "123456789");
  load_and_join(*windows[0], server);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v1/hello");
  EXPECT_EQ(requests[1].target, "/api/v1/m/123456789");
  EXPECT_EQ(requests[2].target, "/api/m/123456789/join");
  EXPECT_EQ(requests[2].body, R"({"name":"Bo Guest","pwd":""})");
  // nullopt means that the header is absent, not empty.
  for (const auto& request : requests) EXPECT_EQ(request.header("Cookie"), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return store::Store::load().saved.guest_name == "Bo Guest"; }));

  // The same meeting again brings its window forward instead of a second one.
  click("welcome-join");
  // Typed without dashes this time, and still taken for the same meeting.
  join("123456789", server.base(), "Bo Guest");
  EXPECT_EQ(meeting_windows().size(), 1u);
}

TEST_F(SignInEndToEnd, SignedInLinksToTheOwnServerShareTheSessionAndForeignOnesDoNot) {
  FakeKestServer home, foreign;
  script_sign_in(home);
  script_meeting(home, "555000111");
  script_meeting(foreign, "999000111");
  ASSERT_TRUE(sign_in(home));
  // Signing in greets the server as well, so those greetings are counted now and skipped further
  // down.
  const std::size_t greetings_at_sign_in = home.count("GET", "/api/v1/hello");
  // The comparison at the end needs the finished file, which may appear after the portal.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(accounts()); }));
  const std::string file_before = read_file(accounts());

  auto* portal = std::get<app::page::Portal>(app_->page()).view.get();
  // The first link's passcode is percent-encoded: p%20w has to reach the server as "p w".
  for (const std::string& link : {home.base() + "/j/555000111?pwd=p%20w", foreign.base() + "/j/999000111"}) {
    emit portal->portal_event(portal::portal_event::Join{std::nullopt});
    settle_events();
    join(link, "", "Ann Lee");
  }
  const auto windows = meeting_windows();
  ASSERT_EQ(windows.size(), 2u);
  // Qt gives no fixed order for top-level widgets, so each window is matched to its server by
  // address.
  load_and_join(*windows[0], windows[0]->target().client.base() == home.base() ? home : foreign);
  load_and_join(*windows[1], windows[1]->target().client.base() == home.base() ? home : foreign);

  // The portal's own loads may still arrive meanwhile: the meeting's
  // requests are the greeting, its configuration and its join.
  std::vector<RecordedRequest> own;
  for (const RecordedRequest& request : home.requests())
    if (request.path() == "/api/v1/hello" || request.path().find("555000111") != std::string::npos)
      own.push_back(request);
  ASSERT_EQ(own.size(), greetings_at_sign_in + 3);
  // With one greeting at sign-in, own has four entries and the meeting's are 1 to 3. These must
  // carry the session.
  for (std::size_t i = greetings_at_sign_in; i < own.size(); ++i)
    EXPECT_EQ(own[i].header("Cookie"), "sid=session-1");
  EXPECT_EQ(own.back().body, R"({"name":"Ann Lee","pwd":"p w"})");
  const auto other = foreign.requests();
  ASSERT_EQ(other.size(), 3u);
  // A foreign server must not receive the home server's session cookie, though the user is signed
  // in.
  for (const auto& request : other) EXPECT_EQ(request.header("Cookie"), std::nullopt);
  // Joining signed in leaves the stored guest name alone.
  EXPECT_EQ(store::Store::load().saved.guest_name, "");
  EXPECT_EQ(read_file(accounts()), file_before);
}

TEST_F(SignInEndToEnd, BadJoinInputShowsItsTextAndLeavesTheFile) {
  click("welcome-join");
  auto* dialog = app_->findChild<join_dialog::JoinDialog*>("join-dialog");
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* what;
    std::string meeting, server, name, text;
  };
  // The first two rows leave the server empty, which join doesn't type. Placed after the others
  // they would run with the server of the row before.
  const Case cases[] = {
      {"a link with a malformed code", "https://kest.example.org/j/abc", "", "Bo",
       "Enter a meeting ID (nine digits or more) or a meeting link."},
      {"a link without a usable server", "ftp://kest.example.org/j/123456789", "", "Bo",
       std::string(join_dialog::link_server_error)},
      {"a server that is not a URL", "123456789", "http://", "Bo",
       "Enter the server the meeting is on, such as kest.example.org."},
      {"a name of 10,000 characters", "123456789", "kest.example.org", std::string(10000, 'x'),
       "That name is too long. Use at most 100 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    join(c.meeting, c.server, c.name);
    // The error is there as soon as Join has been pressed, so there is no wait.
    EXPECT_EQ(dialog->error(), c.text);
    EXPECT_TRUE(std::holds_alternative<app::dialog::Join>(app_->modal()));
  }
  EXPECT_TRUE(meeting_windows().empty());
  EXPECT_FALSE(std::filesystem::exists(accounts()));
}

}  // namespace
}  // namespace kest::sign_in::testing
