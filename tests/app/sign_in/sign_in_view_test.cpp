// The sign-in page in the root view against the fake Kest server: what each
// mode shows, its checks, its requests and how their answers change it.

#include "app/sign_in/warp_test_support.hpp"
#include "app/sign_in/sign_in_fixture.hpp"
#include "app/sign_in/warp_backdrop.hpp"

namespace kest::sign_in::testing {
namespace {

using test::FakeKestServer;
using test::Reply;

// Drives the real page inside the root view. The helpers type and click as a user would, and tests
// then read the page's state or the app's current page.
class SignInView : public SignInTest {
 public:  // the case tables reach the page through the fixture
  // The base fixture is set up first, then the app is made and its sign-in page opened. One test
  // also calls this by hand to get a fresh page.
  void SetUp() override {
    SignInTest::SetUp();
    page_ = open_page();
  }

  // The index is one of the Input values; the page holds all six inputs whatever its mode.
  QLineEdit* input(int which) { return page_->inputs()[which]; }

  void fill(const std::string& server, const QString& email, const QString& password) {
    type(input(server_input), QString::fromStdString(server));
    type(input(email_input), email);
    type(input(password_input), password);
  }

  // Gives an empty string when the button isn't there, so a comparison fails with a readable
  // message instead of reading through null.
  QString button_label(const char* id) {
    auto* button = find<ui::Box>(page_, id);
    return button ? button->findChild<ui::Label*>()->text() : QString();
  }

  // Signs in with a temporary password and waits for the new-password form.
  void reach_new_password(FakeKestServer& server) {
    // With true, the scripted user has a temporary password, which sends the page to the
    // new-password form instead of the portal.
    script_sign_in(server, true);
    fill(server.base(), "ann@example.org", " first pw");
    click(find(page_, "sign-in"));
    // The answer arrives through the event loop, so the mode is polled while events run.
    ASSERT_TRUE(wait_until([&] { return page_->mode() == SignInMode::NewPassword; }));
  }

  // Not owned: it points at the view inside the app's current page and must not be used once the
  // app has moved to another page.
  SignIn* page_ = nullptr;
};

// Checks the visible labels as one ordered list, so a missing, extra or misplaced row fails. The
// ids then show which controls exist in each mode.
TEST_F(SignInView, EachModeShowsItsRowsInOrder) {
  // `reach` takes a fresh page into the mode. Controls in `ids` must be found and those in
  // `absent` must not exist at all, not merely be hidden.
  struct Case {
    const char* what;
    std::function<void(SignInView&, FakeKestServer&)> reach;
    QStringList texts;
    std::vector<const char*> ids, absent;
  };
  const Case cases[] = {
      {"sign in",
       [](SignInView&, FakeKestServer&) {},
       {"Sign in", "SERVER", "EMAIL", "PASSWORD", "Forgot your password?", "Sign in", "New here?", "Create an account",
        "Back"},
       {"sign-in", "forgot", "switch-mode", "back"},
       {"choose"}},
      {"create account",
       [](SignInView& t, FakeKestServer&) { click(find(t.page_, "switch-mode")); },
       {"Create an account", "SERVER", "YOUR NAME", "EMAIL", "PASSWORD", "Create account", "Have an account?",
        "Sign in", "Back"},
       {"sign-in", "switch-mode", "back"},
       {"forgot", "choose"}},
      {"new password",
       [](SignInView& t, FakeKestServer& server) { t.reach_new_password(server); },
       {"Choose your password", "ann@example.org has a temporary password from an admin. Choose your own to go on.",
        "NEW PASSWORD", "CONFIRM PASSWORD", "Set the password", "Back"},
       {"choose", "back"},
       {"sign-in", "forgot", "switch-mode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh root view and page for each mode
    SetUp();
    FakeKestServer server;
    c.reach(*this, server);
    auto* form = find(page_, "sign-in-form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(texts(form), c.texts);
    for (const char* id : c.ids) EXPECT_NE(find(page_, id), nullptr) << id;
    for (const char* id : c.absent) EXPECT_EQ(find(page_, id), nullptr) << id;
    EXPECT_EQ(form->width(), 380);
  }
}

// All rows run on one page and one server, so each also shows that the text of the row before was
// replaced. The count of requests at the end covers the whole table.
TEST_F(SignInView, ChecksStopASubmitWithTheirTextAndSendNothing) {
  FakeKestServer server;
  script_sign_in(server);
  struct Case {
    const char* what;
    bool creating;
    std::string server;
    QString name, email, password;
    std::string error;
  };
  const Case cases[] = {
      {"no server", false, "", "", "a@b", "pw", "Enter the server's address, such as kest.example.org."},
      {"a server that is no url", false, "http://", "", "a@b", "pw",
       "Enter the server's address, such as kest.example.org."},
      {"no password", false, server.base(), "", "a@b", "", "Enter your email and password."},
      {"no name when creating", true, server.base(), "", "a@b", "pw", "Fill in every field."},
      {"a name of 10,000 characters", true, server.base(), QString(10000, 'n'), "a@b", "pw",
       "That name is too long. Use at most 100 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mode carries over between rows, so the switch is pressed only when it differs: the first
    // three rows need no press, the fourth needs one and the fifth stays in place.
    if ((page_->mode() == SignInMode::CreateAccount) != c.creating) click(find(page_, "switch-mode"));
    type(input(name_input), c.name);
    fill(c.server, c.email, c.password);
    click(find(page_, "sign-in"));
    // Read straight after the click, without waiting for an answer, because a failed check never
    // starts a request.
    EXPECT_EQ(page_->error(), c.error);
    EXPECT_FALSE(page_->busy());
    // Exactly one label may carry the text; the first two rows share a text, so a leftover line
    // would count as two.
    EXPECT_EQ(texts(find(page_, "sign-in-form")).count(QString::fromStdString(c.error)), 1);
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // A refused form must not leave its server among the saved ones either.
  EXPECT_TRUE(store::Store::global().saved.servers.empty());
}

// Follows a sign-in from the click through the busy button and the warp to the portal. The replies
// are scripted here and not by script_sign_in because the sign-in answer needs a delay.
TEST_F(SignInView, ASignInPlaysTheWarpThenOpensThePortal) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  Reply signed_in = Reply::json(me_body());
  signed_in.set_cookies = {"sid=session-1; Path=/; HttpOnly"};
  signed_in.delay = 300ms;  // long enough to see the busy button
  server.on("POST", "/api/v1/sign-in", signed_in);
  // The spaces around the address must be gone later, when the login's client is compared with the
  // plain base address.
  fill("  " + server.base() + "  ", "ann@example.org", "pw");
  click(find(page_, "sign-in"));
  EXPECT_TRUE(page_->busy());
  EXPECT_EQ(button_label("sign-in"), QString::fromUtf8("One moment…"));
  EXPECT_DOUBLE_EQ(find<ui::Box>(page_, "sign-in")->opacity(), 0.65);

  // The answer first starts the warp; the portal opens only when that has played, hence the longer
  // limit on the second wait.
  ASSERT_TRUE(wait_until([&] { return page_->warp().has_value(); }));
  EXPECT_TRUE(find(page_, "sign-in-warp")->isVisible());
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<app::page::Portal>(app_->page()); }, 15s));

  // The portal has replaced the sign-in page, so from here on the test reads the app's page and no
  // longer page_.
  const portal::Login& login = std::get<app::page::Portal>(app_->page()).view->login();
  EXPECT_EQ(login.server_name, "Test Server");
  EXPECT_EQ(login.user.id, 42);
  EXPECT_EQ(login.user.name, "Ann Lee");
  EXPECT_FALSE(login.user.temporary_password);
  EXPECT_EQ(login.client.base(), server.base());
  EXPECT_EQ(login.client.cookies(), (api::CookieJar{{"sid", "session-1"}}));
  // The portal starts loading its own content at once. Without the filter, the count would depend
  // on how far that had got.
  const auto requests = sign_in_requests(server.requests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/hello");
  EXPECT_EQ(requests[1].body, R"({"email":"ann@example.org","password":"pw"})");
}

// Submits with the Return key in the password field. The refusal must end the busy state, restore
// the button's label and leave the inputs alone so that the user can correct them.
TEST_F(SignInView, AFailedSignInShowsTheServersTextAndKeepsWhatWasTyped) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  server.on("POST", "/api/v1/sign-in", Reply::json(R"({"error":"Wrong email or password."})", 401));
  fill(server.base(), "ann@example.org", "wrong");
  QTest::keyClick(input(password_input), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !page_->busy(); }));
  EXPECT_EQ(page_->error(), "Wrong email or password.");
  EXPECT_EQ(button_label("sign-in"), "Sign in");
  EXPECT_EQ(input(email_input)->text(), "ann@example.org");
  EXPECT_EQ(input(password_input)->text(), "wrong");
  EXPECT_TRUE(std::holds_alternative<app::page::SignIn>(app_->page()));
  EXPECT_FALSE(page_->warp());
}

// The first click starts a request that is held for 400 ms. The second click, Return in each input
// and the press on "forgot" all land while it runs, and the server may see just the one sign-in.
TEST_F(SignInView, PressesWhileARequestRunsDoNothing) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  Reply slow = Reply::json(R"({"error":"Wrong email or password."})", 401);
  slow.delay = 400ms;
  server.on("POST", "/api/v1/sign-in", slow);
  fill(server.base(), "ann@example.org", "pw");
  click(find(page_, "sign-in"));
  click(find(page_, "sign-in"));
  // Covers the inputs of the other modes too, whose rows aren't shown at the moment.
  for (int which = 0; which < 6; ++which) QTest::keyClick(input(which), Qt::Key_Return);
  click(find(page_, "forgot"));
  ASSERT_TRUE(wait_until([&] { return !page_->busy(); }));
  EXPECT_EQ(server.count("POST", "/api/v1/sign-in"), 1u);
  EXPECT_EQ(server.count("POST", "/api/v1/forgot"), 0u);
}

// An empty server field makes any submit fail at once with a known text, so the text appearing
// proves that Return reached the submit.
TEST_F(SignInView, EnterInAnyInputDoesWhatThePrimaryButtonDoes) {
  for (int which = 0; which < 6; ++which) {
    SCOPED_TRACE(which);
    type(input(server_input), "");
    // Each round also flips the mode, starting with account creation. The expected text is the
    // same in both modes because the address is checked before the other fields.
    page_->switch_mode();  // clears the error
    settle();
    ASSERT_FALSE(page_->error());
    QTest::keyClick(input(which), Qt::Key_Return);
    settle();
    EXPECT_EQ(page_->error(), "Enter the server's address, such as kest.example.org.");
  }
}

// Walks the whole detour: forced to the new-password form, back, in again, two local checks, one
// refusal by the server and at last an accepted change.
TEST_F(SignInView, ATemporaryPasswordLeadsToChoosingANewOne) {
  FakeKestServer server;
  reach_new_password(server);
  // The login is held back until a new password is set, so no warp may have started.
  EXPECT_FALSE(page_->warp());

  // Back leaves the new-password form for the form it came from, as typed.
  click(find(page_, "back"));
  EXPECT_EQ(page_->mode(), SignInMode::SignIn);
  EXPECT_EQ(input(password_input)->text(), " first pw");
  EXPECT_TRUE(std::holds_alternative<app::page::SignIn>(app_->page()));

  click(find(page_, "sign-in"));
  // The script holds a single sign-in answer, and it is served again for this second sign-in.
  ASSERT_TRUE(wait_until([&] { return page_->mode() == SignInMode::NewPassword; }));
  type(input(new_password_input), "");
  click(find(page_, "choose"));
  EXPECT_EQ(page_->error(), "Choose a password.");
  type(input(new_password_input), "second pw");
  // Differs from the new password by a trailing space only, which must count as a mismatch.
  type(input(confirm_input), "second pw ");
  click(find(page_, "choose"));
  EXPECT_EQ(page_->error(), "Passwords don't match.");

  // Served in order: the first try is refused and the second accepted.
  server.on("POST", "/account/password", Reply::json(R"({"error":"Too short."})", 400))
      .on("POST", "/account/password", Reply::json(R"({"ok":true})"));
  type(input(confirm_input), "second pw");
  QTest::keyClick(input(confirm_input), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !page_->busy(); }));
  EXPECT_EQ(page_->error(), "Too short.");
  // After a refusal the form stays open with the server's text, and pressing "choose" again sends
  // the same entries.
  EXPECT_EQ(page_->mode(), SignInMode::NewPassword);

  click(find(page_, "choose"));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<app::page::Portal>(app_->page()); }, 15s));
  const portal::Login& login = std::get<app::page::Portal>(app_->page()).view->login();
  // The sign-in answer said true; the login handed to the portal must carry the flag cleared after
  // the change.
  EXPECT_FALSE(login.user.temporary_password);
  EXPECT_EQ(login.client.cookies(), (api::CookieJar{{"sid", "session-1"}}));
  const auto requests = sign_in_requests(server.requests());
  ASSERT_EQ(requests.back().target, "/account/password");
  // The current password is the one typed at sign-in, with its leading space; the user isn't asked
  // for it again.
  EXPECT_EQ(requests.back().body, R"({"current":" first pw","new":"second pw"})");
  EXPECT_EQ(requests.back().header("Cookie"), "sid=session-1");
}

// First pressed with empty fields for the local check, then with an address and e-mail. The
// password is left empty on purpose, as this request doesn't need one.
TEST_F(SignInView, ForgotShowsTheAnswerAndSwitchingModeClearsTheLines) {
  FakeKestServer server;
  server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  server.on("POST", "/api/v1/forgot", Reply::json(R"({"message":"If that account exists, we sent a link."})"));
  click(find(page_, "forgot"));
  EXPECT_EQ(page_->error(), "Enter the server's address and your email, then press Forgot your password? again.");
  fill(server.base(), "ann@example.org", "");
  click(find(page_, "forgot"));
  // The old error goes as soon as the request starts, before its answer is in.
  EXPECT_FALSE(page_->error());
  ASSERT_TRUE(wait_until([&] { return !page_->busy(); }));
  EXPECT_EQ(page_->info(), "If that account exists, we sent a link.");
  EXPECT_TRUE(texts(find(page_, "sign-in-form")).contains("If that account exists, we sent a link."));
  EXPECT_EQ(server.requests().back().body, R"({"email":"ann@example.org"})");

  // Switching the mode must drop the info line that the answer left.
  click(find(page_, "switch-mode"));
  EXPECT_FALSE(page_->info());
  EXPECT_FALSE(page_->error());
}

// The sign-in is slowed by 300 ms so that the page is left before its answer comes. After the
// click on "back", page_ is no longer used.
TEST_F(SignInView, BackWhileASignInRunsEndsThePageAndTheLateAnswerChangesNothing) {
  Reply slow = Reply::json(me_body());
  slow.delay = 300ms;
  FakeKestServer slow_server;
  slow_server.on("GET", "/api/v1/hello", Reply::json(hello_body()));
  slow_server.on("POST", "/api/v1/sign-in", slow);
  fill(slow_server.base(), "ann@example.org", "pw");
  click(find(page_, "sign-in"));
  click(find(page_, "back"));
  EXPECT_TRUE(std::holds_alternative<app::page::Welcome>(app_->page()));
  // Waits for the greeting and the sign-in post to reach the server. Otherwise the test could pass
  // without any late answer on its way.
  ASSERT_TRUE(slow_server.wait_for_requests(2, 5s));
  // Let the answer arrive and find the page gone.
  wait_until([] { return false; }, 600ms);
  // The 600 ms of events outlast the 300 ms delay, so a late answer had time to open the portal or
  // save the server, and did neither.
  EXPECT_TRUE(std::holds_alternative<app::page::Welcome>(app_->page()));
  EXPECT_TRUE(store::Store::global().saved.servers.empty());
}

// The hand-over on a clock moved by hand.
class SignInWarp : public SignInTest {
 protected:
  // Builds the page on its own, without the root view, and gives it the hand-moved clock. The
  // result signal is connected before any hand-over, so no result can be missed.
  void SetUp() override {
    SignInTest::SetUp();
    for (auto& input : inputs_) input = new QLineEdit;
    page_ = std::make_unique<SignIn>(inputs_, nullptr, clock_);
    page_->resize(1180, 760);
    page_->show();
    connect_result();
  }
  // The page goes first, while results_, which its signal writes to, and the base fixture still
  // exist. Left to the destructor, results_ would go before page_.
  void TearDown() override {
    page_.reset();
    SignInTest::TearDown();
  }

  // Keeps each result in order, so a test can tell both when the login went out and that it went
  // out once. The page is also the context object, which ends the connection with it.
  void connect_result() {
    QObject::connect(page_.get(), &SignIn::result, page_.get(),
                     [this](std::optional<portal::Login> login) { results_.push_back(std::move(login)); });
  }

  // A login made by hand lets these tests start at the hand-over, without a fake server.
  portal::Login login() {
    api::Me user;
    user.name = "Ann Lee";
    return portal::Login{.server_name = "Test", .user = user, .client = api::ApiClient("http://127.0.0.1:1", {})};
  }

  // Moves the clock to a time counted from the warp's start, not by that amount: at(300ms) after
  // at(125ms) advances it by 175 ms. The warp must have started, and times must rise within a
  // test.
  void at(std::chrono::milliseconds since_start) {
    clock_->advance(since_start - (clock_->now() - page_->warp()->started->started));
  }

  // Shared with the page, so moving it here moves the page's time too.
  std::shared_ptr<FakeWarpClock> clock_ = std::make_shared<FakeWarpClock>(FakeWarpClock::Sleep::Waits);
  std::array<QLineEdit*, 6> inputs_{};
  std::unique_ptr<SignIn> page_;
  std::vector<std::optional<portal::Login>> results_;
};

// Steps the warp by hand at chosen times. step_warp gives true while the warp goes on and false on
// the step that sends the login and ends it.
TEST_F(SignInWarp, TheBackdropFollowsTheTimelineAndTheLoginGoesAt2050Ms) {
  page_->hand_over(login());
  settle();
  ASSERT_TRUE(page_->warp()->started);
  // Copied now because warp() is empty after the last step, when the flag is still to be checked.
  const auto stop = page_->warp()->started->stop;
  auto* backdrop = page_->findChild<WarpBackdrop*>("sign-in-warp");
  ASSERT_NE(backdrop, nullptr);
  EXPECT_TRUE(backdrop->isVisible());
  EXPECT_EQ(backdrop->geometry(), page_->rect());

  // The page ignores submits while it holds the Login.
  page_->submit();
  // The server field is empty, so a submit that wasn't ignored would have left the address error
  // here.
  EXPECT_FALSE(page_->error());

  at(125ms);
  EXPECT_TRUE(page_->step_warp());
  // The timeline is in seconds: 125 ms gives 0.125, at which the page's content has faded to half.
  // By 300 ms it is hidden altogether.
  EXPECT_FLOAT_EQ(backdrop->timeline(), 0.125f);
  EXPECT_FLOAT_EQ(find<ui::Box>(page_.get(), "sign-in-content")->opacity(), 0.5);
  at(300ms);
  EXPECT_TRUE(page_->step_warp());
  EXPECT_FALSE(find(page_.get(), "sign-in-scroll")->isVisible());
  EXPECT_TRUE(results_.empty());

  // One millisecond before the end nothing may be sent; the next step, at 2050 ms, sends the
  // login.
  at(2049ms);
  EXPECT_TRUE(page_->step_warp());
  EXPECT_TRUE(results_.empty());
  at(2050ms);
  EXPECT_FALSE(page_->step_warp());
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0]);
  EXPECT_EQ(results_[0]->user.name, "Ann Lee");
  EXPECT_FALSE(page_->warp());
  // Ending the warp also sets the flag that tells the rendering to stop.
  EXPECT_TRUE(stop->load());
}

TEST_F(SignInWarp, AFrameWithTooFewBytesIsDroppedAndTheNewestIsShown) {
  page_->hand_over(login());
  settle();
  auto& started = *page_->warp()->started;
  started.stop->store(true);  // the test puts the frames itself
  // The thread must be gone before the generation is noted, or a late frame of its own would upset
  // the counts below.
  ASSERT_TRUE(wait_until([] { return !warp_thread_running(); }));
  // Removes a frame that may still be waiting, so the next step can find only what the test puts.
  started.frames->take();
  const std::uint64_t before = started.frames->generation();
  // The cache key changes when the picture is replaced, so an equal key later means that the same
  // picture is still shown.
  const qint64 shown_picture = page_->warp()->picture.cacheKey();
  const std::uint64_t shown_generation = page_->warp()->shown;
  // A 4 by 4 frame at four bytes a pixel needs 64 bytes and this one has 63. It must change
  // neither the picture nor the generation shown.
  started.frames->put(warp::WarpFrame{std::vector<std::uint8_t>(4 * 4 * 4 - 1, 255), 4, 4});
  page_->step_warp();
  EXPECT_EQ(page_->warp()->picture.cacheKey(), shown_picture);
  EXPECT_EQ(page_->warp()->shown, shown_generation);

  // Both frames are whole, 24 and 80 bytes, and are put before a single step, so the 3 by 2 one
  // must be passed over.
  started.frames->put(warp::WarpFrame{std::vector<std::uint8_t>(3 * 2 * 4, 255), 3, 2});
  started.frames->put(warp::WarpFrame{std::vector<std::uint8_t>(5 * 4 * 4, 255), 5, 4});
  page_->step_warp();
  EXPECT_EQ(page_->warp()->picture.size(), QSize(5, 4));
  // The dropped frame still raised the generation: it was before + 1, the 3 by 2 frame before + 2,
  // and the one shown before + 3.
  EXPECT_EQ(page_->warp()->shown, before + 3);
  EXPECT_EQ(page_->warp()->picture.pixel(0, 0), qRgb(255, 255, 255));
}

// Four tenths of the 1180 by 760 page is 472 by 304.
TEST_F(SignInWarp, ThePictureIsFourTenthsOfTheWindowAndStopsWithThePage) {
  page_->hand_over(login());
  settle();
  // A copy and not a reference, because the stop flag is read after the page and its warp are
  // gone.
  const auto started = *page_->warp()->started;
  // The first frame is rendered on another thread, so the step has to wait until one has been put.
  ASSERT_TRUE(wait_until([&] { return started.frames->generation() > 0; }));
  page_->step_warp();
  EXPECT_EQ(page_->warp()->picture.size(), QSize(472, 304));
  page_.reset();
  EXPECT_TRUE(started.stop->load());
}

}  // namespace
}  // namespace kest::sign_in::testing
