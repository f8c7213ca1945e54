// Root view transitions that wait on a server: the saved-session check from
// the loading page, and the settings page's loaded account taken over by the
// portal when the page closes.

#include "app/app_test_support.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::app::testing {
namespace {

using namespace std::chrono_literals;
using test::FakeKestServer;
using test::Reply;

std::string settings_with_account(const std::string& name, const std::string& avatar) {
  return R"({"account":{"id":7,"name":")" + name + R"(","email":"new@example.org","admin":false,"avatar":")" + avatar +
         R"("},"defaults":{},"prefs":{},"optionLabels":{},"prefLabels":{},"timezones":["UTC"]})";
}

portal::Login login_on(const FakeKestServer& server) {
  api::Me user;
  user.id = 7;
  user.name = "Ann Lee";
  user.email = "ann@example.org";
  user.avatar = "/avatars/old.png";
  return portal::Login{.server_name = "Example", .user = user, .client = api::ApiClient(server.base(), {})};
}

TEST_F(AppTest, TheLoadingPageWaitsForTheCheckThenOpensThePortal) {
  FakeKestServer server;
  Reply reply = Reply::json(R"({"app":"kest","name":"Example","version":"1","csrf":"t","me":)"
                            R"({"id":3,"name":"Ann","email":"ann@example.org","admin":false},)"
                            R"("registration":false,"setup":false})");
  reply.delay = 3s;  // long enough that a busy machine still sees the loading page first
  server.on("GET", "/api/v1/hello", reply);
  KestApp* app =
      make_app(store::SavedServer{.url = server.base(), .name = "Example", .email = "", .display_name = "", .jar = {}});
  ASSERT_TRUE(std::holds_alternative<page::Loading>(app->page()));
  EXPECT_NE(find(app, "loading"), nullptr);
  EXPECT_TRUE(find(app, "window-bar-strip")->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<page::Portal>(app->page()); }, 20000));
  settle();
  EXPECT_EQ(std::get<page::Portal>(app->page()).view->login().user.id, 3);
  EXPECT_EQ(find(app, "loading"), nullptr);
}

TEST_F(AppTest, ClosingSettingsHandsTheLoadedAccountToThePortal) {
  struct Case {
    const char* avatar;
    bool reloads_avatar;
  };
  for (const Case& c : {Case{"/avatars/old.png", false}, Case{"/avatars/new.png", true}}) {
    SCOPED_TRACE(c.avatar);
    FakeKestServer server;
    server.on("GET", "/api/v1/settings", Reply::json(settings_with_account("Ann New", c.avatar)));
    KestApp* app = make_app();
    app->open_portal(login_on(server));
    settle();
    auto* portal = std::get<page::Portal>(app->page()).view.get();
    emit portal->portal_event(portal::portal_event::OpenSettings{portal->login()});
    settle();
    ASSERT_NE(app->settings(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->settings()->account().has_value(); }, 20000));
    click(find(app, "settings-back"));
    EXPECT_EQ(app->settings(), nullptr);
    EXPECT_EQ(portal->login().user.name, "Ann New");
    EXPECT_EQ(portal->login().user.email, "new@example.org");
    EXPECT_EQ(portal->login().user.avatar, c.avatar);
    // The settings page fetches the picture it shows; the portal fetched its
    // own once at opening, and fetches again only for a new address.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.count("GET", c.avatar) == 2; }, 20000))
        << server.count("GET", c.avatar) << " fetches";
    settle();
    EXPECT_EQ(server.count("GET", "/avatars/old.png"), c.reloads_avatar ? 1u : 2u);
    delete app;
  }
}

}  // namespace
}  // namespace kest::app::testing
