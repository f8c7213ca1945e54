// End to end with the real kest executable, offscreen, worked through its
// widgets by the UI driver: a user signs in to the fake Kest server, changes a
// meeting default in the settings and quits; started again, the program opens
// on the portal with the session it kept in the test run's real credential
// store, which never reached accounts.json.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/kest_process.hpp"
#include "app/portal/portal_json.hpp"
#include "app/settings/settings_fixture.hpp"
#include "app/sign_in/sign_in_server.hpp"
#include "support/fake_kest_server.hpp"

namespace kest::settings::testing {
namespace {

using app::testing::KestProcess;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The requests with `method` and `path` from the `from`-th request on.
std::vector<test::RecordedRequest> requests_to(const FakeKestServer& server, std::string_view method,
                                               std::string_view path, std::size_t from = 0) {
  std::vector<test::RecordedRequest> found;
  const auto all = server.requests();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].method == method && all[i].path() == path) found.push_back(all[i]);
  return found;
}

TEST(SettingsEndToEnd, ASettingSavedAfterSigningInAndTheSessionKeptInTheCredentialStoreAcrossARestart) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path config(folder.path().toStdString());
  FakeKestServer server;
  // Not signed in at the sign-in's greeting; signed in at the next start's.
  server.on("GET", "/api/v1/hello", Reply::json(sign_in::testing::hello_body()))
      .on("GET", "/api/v1/hello",
          Reply::json(R"({"app":"kest","name":"Test Server","version":"1.2","csrf":"restart-token",)"
                      R"("me":{"id":42,"name":"Ann Lee","email":"ann@example.org","admin":false},)"
                      R"("registration":true,"setup":false})"));
  Reply signed_in = Reply::json(sign_in::testing::me_body());
  signed_in.set_cookies = {"sid=session-1; Path=/; HttpOnly"};
  server.on("POST", "/api/v1/sign-in", signed_in);
  server.on("GET", "/api/v1/home", Reply::json(portal::testing::home_json({{.id = 5, .topic = "Weekly sync"}}, {})));
  server.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  server.on("POST", "/settings", Reply::json("{}"));

  {
    KestProcess kest({.config = config, .log = config / "first.log", .driven = true});
    ASSERT_TRUE(kest.started());
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "welcome-sign-in"}}), "");
    ASSERT_EQ(kest.command({{"do", "type"}, {"placeholder", "kest.example.org"}, {"text", server.base()}}), "");
    ASSERT_EQ(kest.command({{"do", "type"}, {"placeholder", "alex@example.org"}, {"text", "ann@example.org"}}), "");
    ASSERT_EQ(kest.command({{"do", "type"}, {"masked", true}, {"text", "pw"}}), "");
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "sign-in"}}), "");
    ASSERT_EQ(kest.command({{"do", "wait"}, {"id", "up-start-5"}}), "");
    ASSERT_EQ(requests_to(server, "POST", "/api/v1/sign-in").at(0).body,
              R"({"email":"ann@example.org","password":"pw"})");

    // Settings from the portal's account box; the waiting room default turned off.
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "account-settings"}}), "");
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "Meetings"}}), "");
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "defaults-waiting_room"}}), "");
    ASSERT_TRUE(wait_until([&] { return !requests_to(server, "POST", "/settings").empty(); }));
    const auto saved = requests_to(server, "POST", "/settings").at(0);
    EXPECT_EQ(saved.body, R"({"defaults":{"waiting_room":false}})");
    EXPECT_EQ(saved.header("Cookie"), "sid=session-1");
    EXPECT_EQ(saved.header("X-CSRF"), "signed-in-token");

    // Quit: the window's close button ends the program.
    ASSERT_EQ(kest.command({{"do", "click"}, {"id", "window-close"}}), "");
    EXPECT_EQ(kest.wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  }

  // The sign-in is saved, its cookie only in the credential store.
  const std::string file = read_file(config / "accounts.json");
  EXPECT_NE(file.find(server.base()), std::string::npos) << file;
  EXPECT_EQ(file.find("session-1"), std::string::npos) << file;
  EXPECT_EQ(file.find("sid"), std::string::npos) << file;

  const std::size_t before_restart = server.requests().size();
  KestProcess again({.config = config, .log = config / "second.log", .driven = true});
  ASSERT_TRUE(again.started());
  ASSERT_EQ(again.command({{"do", "wait"}, {"id", "up-start-5"}}), "");
  const auto greetings = requests_to(server, "GET", "/api/v1/hello", before_restart);
  ASSERT_FALSE(greetings.empty());
  EXPECT_EQ(greetings[0].header("Cookie"), "sid=session-1");
  EXPECT_TRUE(requests_to(server, "POST", "/api/v1/sign-in", before_restart).empty());
  EXPECT_NE(again.command({{"do", "wait"}, {"id", "welcome-sign-in"}, {"ms", 0}}), "");
}

}  // namespace
}  // namespace kest::settings::testing
