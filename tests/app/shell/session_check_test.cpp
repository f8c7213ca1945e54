// The decision of the saved-session check on the greeting's answer.

#include <gtest/gtest.h>

#include "app/shell/session_check.hpp"

namespace kest::app {
namespace {

// Its name, user and cookie differ from the greeting's below, so a failed check shows which source
// a login field was taken from.
store::SavedServer saved_server() {
  return store::SavedServer{.url = "http://127.0.0.1:1",
                            .name = "Saved name",
                            .email = "saved@example.org",
                            .display_name = "Saved User",
                            .jar = {{"sid", "old"}}};
}

// The id, the admin flag and the avatar differ from the defaults, so a login that leaves them out
// can't pass for one that copies them.
api::Me user(bool temporary_password) {
  api::Me me;
  me.id = 42;
  me.name = "Fresh User";
  me.email = "fresh@example.org";
  me.admin = true;
  me.avatar = "/a/42.png";
  me.temporary_password = temporary_password;
  return me;
}

// Without a user this is a Kest server's answer to somebody who isn't signed in.
api::Hello greeting(std::optional<api::Me> me) {
  api::Hello hello;
  hello.app = "kest";
  hello.name = "Fresh name";
  hello.version = "1.0";
  hello.csrf = "token";
  hello.me = std::move(me);
  return hello;
}

TEST(SavedSessionCheck, ASignedInGreetingOpensThePortalWithTheGreetingsUser) {
  const api::ApiClient client("http://127.0.0.1:1", {});
  auto login = login_after_greeting(greeting(user(false)), saved_server(), client);
  ASSERT_TRUE(login);
  // Both sources carry a name; the greeting's wins over "Saved name".
  EXPECT_EQ(login->server_name, "Fresh name");
  EXPECT_EQ(login->user.id, 42);
  EXPECT_EQ(login->user.name, "Fresh User");
  EXPECT_EQ(login->user.email, "fresh@example.org");
  EXPECT_TRUE(login->user.admin);
  EXPECT_EQ(login->user.avatar, "/a/42.png");
}

TEST(SavedSessionCheck, AnUnreachableServerOpensThePortalFromTheSavedSignIn) {
  const api::ApiClient client("http://127.0.0.1:1", {});
  auto login =
      login_after_greeting(std::unexpected(api::ApiError(api::ApiError::Unreachable{})), saved_server(), client);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->server_name, "Saved name");
  EXPECT_EQ(login->user.name, "Saved User");
  EXPECT_EQ(login->user.email, "saved@example.org");
  // A saved entry holds no id, admin flag or avatar, so these are expected at 0, false and empty.
  EXPECT_EQ(login->user.id, 0);
  EXPECT_FALSE(login->user.admin);
  EXPECT_EQ(login->user.avatar, "");
  EXPECT_FALSE(login->user.temporary_password);
}

TEST(SavedSessionCheck, EveryOtherAnswerShowsTheWelcomeScreen) {
  const api::ApiClient client("http://127.0.0.1:1", {});
  // Two greetings that do arrive are refused, one without a user and one with a temporary
  // password. The four errors show that the saved sign-in is no fallback once a server has
  // answered, even with an error 500.
  const std::vector<std::expected<api::Hello, api::ApiError>> answers = {
      greeting(std::nullopt),
      greeting(user(true)),
      std::unexpected(api::ApiError(api::ApiError::WrongServer{})),
      std::unexpected(api::ApiError(api::ApiError::TooOld{})),
      std::unexpected(api::ApiError(api::ApiError::Server{401, "Not signed in"})),
      std::unexpected(api::ApiError(api::ApiError::Server{500, ""})),
  };
  for (const auto& answer : answers) EXPECT_FALSE(login_after_greeting(answer, saved_server(), client));
}

}  // namespace
}  // namespace kest::app
