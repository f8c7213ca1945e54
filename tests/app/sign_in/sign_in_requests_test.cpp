// The sign-in page's checks and its requests against the fake Kest server.

#include <gtest/gtest.h>

#include "app/sign_in/sign_in_requests.hpp"
#include "app/sign_in/sign_in_server.hpp"

namespace kest::sign_in {
namespace {

using test::FakeKestServer;
using test::Reply;
using test::run_io;

// Runs check_sign_in over a table and compares the exact error text. The "::" row leaves every
// field empty as well, yet expects the address text and not "Fill in every field.", which pins the
// order: the address is judged before the fields.
TEST(SignInChecks, TheAddressComesFirstThenTheFieldsOfTheMode) {
  const std::string server_text = "Enter the server's address, such as kest.example.org.";
  // The form is filled by position: server address, name, e-mail, password, and whether an account
  // is being created.
  struct Case {
    const char* what;
    SignInForm form;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"no address", {"", "", "a@b", "pw", false}, server_text},
      {"not a url", {"http://", "", "a@b", "pw", false}, server_text},
      {"foreign scheme", {"ftp://kest.example.org", "", "a@b", "pw", false}, server_text},
      {"bad address before missing fields", {"::", "", "", "", true}, server_text},
      {"sign in without e-mail", {"kest.example.org", "", "", "pw", false}, "Enter your email and password."},
      {"sign in without password", {"kest.example.org", "", "a@b", "", false}, "Enter your email and password."},
      {"a password of spaces is empty",
       {"kest.example.org", "", "a@b", "   ", false},
       "Enter your email and password."},
      {"sign in ignores the name", {"kest.example.org", "", "a@b", "pw", false}, ""},
      {"create without name", {"kest.example.org", "", "a@b", "pw", true}, "Fill in every field."},
      {"create without e-mail", {"kest.example.org", "Ann", "", "pw", true}, "Fill in every field."},
      {"create with a name of 10,000 characters",
       {"kest.example.org", std::string(10000, 'n'), "a@b", "pw", true},
       "That name is too long. Use at most 100 characters."},
      {"create with 100 accented characters",
       {"kest.example.org",
        [] {
          // Each "é" takes two bytes in UTF-8, so this name is 100 characters but 200 bytes. It
          // must pass, which shows that the limit of 100 counts characters and not bytes.
          std::string name;
          for (int i = 0; i < 100; ++i) name += "é";
          return name;
        }(),
        "a@b", "pw", true},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = check_sign_in(c.form);
    // The ASSERTs end the test before an error is read from an accepted form, or a wrong
    // acceptance goes unnoticed.
    if (c.error.empty()) {
      ASSERT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The address is trimmed, its scheme and host become lower case, the port stays and the path goes.
// The password keeps its outer spaces, although one made only of spaces counts as missing.
TEST(SignInChecks, TheRequestCarriesTheNormalisedAddressAndThePasswordAsTyped) {
  const auto checked = check_sign_in({"  HTTPS://Kest.Example.org:8443/path  ", "Ann", "a@b", "  pw  ", true});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->address, "https://kest.example.org:8443");
  EXPECT_EQ(checked->password, "  pw  ");
  EXPECT_TRUE(checked->creating);
}

TEST(SignInChecks, NewPasswordAndForgot) {
  const auto body = check_new_password(" old ", "new pw", "new pw");
  ASSERT_TRUE(body);
  // The dumped text is compared whole, so the key names, their order and the spaces around the old
  // password all matter.
  EXPECT_EQ(body->dump(), R"({"current":" old ","new":"new pw"})");
  EXPECT_EQ(check_new_password("old", "", "").error(), "Choose a password.");
  // The two entries match here, so only the check for a blank password can refuse them.
  EXPECT_EQ(check_new_password("old", " \t", " \t").error(), "Choose a password.");
  // A single trailing space makes the entries differ: they are compared as typed, without
  // trimming.
  EXPECT_EQ(check_new_password("old", "new", "new ").error(), "Passwords don't match.");

  const std::string forgot_text = "Enter the server's address and your email, then press Forgot your password? again.";
  EXPECT_EQ(check_forgot("", "a@b").error(), forgot_text);
  EXPECT_EQ(check_forgot("kest.example.org", "").error(), forgot_text);
  const auto forgot = check_forgot("kest.example.org", "a@b");
  ASSERT_TRUE(forgot);
  // An address typed without a scheme gets https.
  EXPECT_EQ(forgot->address, "https://kest.example.org");
}

// Runs the same form as a sign-in and as a sign-up. The task is handed the client, and afterwards
// the test's own client must hold the new token and cookie, since later requests such as
// new_password_task rely on them.
TEST(SignInRequests, SignInGreetsThenPostsEmailAndPasswordAndKeepsTheSession) {
  for (const bool creating : {false, true}) {
    SCOPED_TRACE(creating);
    FakeKestServer server;
    testing::script_sign_in(server);
    api::ApiClient client(server.base(), {});
    const auto result = run_io(sign_in_task(client, {server.base(), "Ann Lee", "ann@example.org", " p w ", creating}));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->server_name, "Test Server");
    EXPECT_EQ(result->user.id, 42);
    EXPECT_EQ(result->user.email, "ann@example.org");

    const auto requests = server.requests();
    // The greeting has to come first because its token is sent with the second request. The count
    // is asserted before the list is indexed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/hello");
    EXPECT_EQ(requests[1].target, creating ? "/api/v1/sign-up" : "/api/v1/sign-in");
    EXPECT_EQ(requests[1].header("X-CSRF"), "hello-token");
    // The form holds a name in both runs, but only the sign-up sends it.
    EXPECT_EQ(requests[1].body, creating ? R"({"name":"Ann Lee","email":"ann@example.org","password":" p w "})"
                                         : R"({"email":"ann@example.org","password":" p w "})");
    // The token from the sign-in answer has replaced the greeting's "hello-token".
    EXPECT_EQ(client.csrf(), "signed-in-token");
    // Only the cookie's name and value are kept; Path and HttpOnly from the scripted header aren't
    // part of the jar's entry.
    EXPECT_EQ(client.cookies(), (api::CookieJar{{"sid", "session-1"}}));
  }
}

// Each row breaks one of the two steps. The first three fail at the greeting, so their sign-in
// reply is just a filler; the last two greet properly and fail at the sign-in.
TEST(SignInRequests, FailuresCarryTheTextsTheUserSees) {
  struct Case {
    const char* what;
    Reply hello;
    Reply sign_in;
    std::string text;
  };
  // A 404 greeting reads as an older Kest, while another app name, a page that isn't JSON or an
  // answer without "me" reads as no Kest server. An error text sent by the server is shown
  // unchanged.
  const Case cases[] = {
      {"a 404 greeting", Reply::text("not here", 404), Reply::json("{}"),
       "This server runs an older version of Kest than the desktop app needs. Its admin can update it, or you can "
       "use it in a browser for now."},
      {"not a Kest server", Reply::json(testing::hello_body("other")), Reply::json("{}"),
       "That address doesn't answer as a Kest server."},
      {"a web page", Reply::text("<html></html>"), Reply::json("{}"), "That address doesn't answer as a Kest server."},
      {"wrong password", Reply::json(testing::hello_body()),
       Reply::json(R"({"error":"Wrong email or password."})", 401), "Wrong email or password."},
      {"an answer without me", Reply::json(testing::hello_body()), Reply::json(R"({"csrf":"x"})"),
       "That address doesn't answer as a Kest server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKestServer server;
    server.on("GET", "/api/v1/hello", c.hello);
    server.on("POST", "/api/v1/sign-in", c.sign_in);
    const auto result = run_io(sign_in_task(api::ApiClient(server.base(), {}), {server.base(), "", "a@b", "pw"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.text);
  }
}

// A message that is missing or isn't a string, such as 7, still counts as success and gives an
// empty text.
TEST(SignInRequests, ForgotGreetsThenPostsTheEmailAndGivesTheMessage) {
  struct Case {
    Reply answer;
    std::string message;
  };
  for (const Case& c : {Case{Reply::json(R"({"message":"Check your inbox."})"), "Check your inbox."},
                        Case{Reply::json(R"({"message":7})"), ""}, Case{Reply::json("{}"), ""}}) {
    FakeKestServer server;
    server.on("GET", "/api/v1/hello", Reply::json(testing::hello_body()));
    server.on("POST", "/api/v1/forgot", c.answer);
    const auto result = run_io(forgot_task(api::ApiClient(server.base(), {}), "ann@example.org"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.message);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, R"({"email":"ann@example.org"})");
  }
}

// Two answers are scripted for the same route and are served in order: the first change succeeds,
// the second is refused with the server's text.
TEST(SignInRequests, NewPasswordPostsToTheAccountWithTheSession) {
  FakeKestServer server;
  testing::script_sign_in(server);
  server.on("POST", "/account/password", Reply::json(R"({"ok":true})"))
      .on("POST", "/account/password", Reply::json(R"({"error":"That password is too short."})", 400));
  api::ApiClient client(server.base(), {});
  ASSERT_TRUE(run_io(sign_in_task(client, {server.base(), "", "a@b", "old"})));
  // Dereferenced without a check because these entries are known to pass: not blank, and equal.
  const auto body = *check_new_password("old", "new", "new");
  EXPECT_TRUE(run_io(new_password_task(client, body)));
  const auto refused = run_io(new_password_task(client, body));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "That password is too short.");
  const auto requests = server.requests();
  // Greeting, sign-in and two password posts make four, so index 2 is the accepted change.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, "/account/password");
  EXPECT_EQ(requests[2].body, R"({"current":"old","new":"new"})");
  // The cookie and token both come from the sign-in answer, carried over by the shared client.
  EXPECT_EQ(requests[2].header("Cookie"), "sid=session-1");
  EXPECT_EQ(requests[2].header("X-CSRF"), "signed-in-token");
}

}  // namespace
}  // namespace kest::sign_in
