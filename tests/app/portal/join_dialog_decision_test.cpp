// The join dialog's decision: which texts stop a join, and the target and
// client a join gives, with and without a sign-in.

#include <gtest/gtest.h>

#include "app/portal/join_dialog.hpp"

namespace kest::join_dialog {
namespace {

// The sid cookie is what later tells a shared client from a new one, whose jar is empty.
portal::Login signed_in(const std::string& url) {
  api::Me user;
  user.name = "Ann Lee";
  return portal::Login{.server_name = "Home", .user = user, .client = api::ApiClient(url, {{"sid", "s1"}})};
}

// Rows with several faults fix the order of the checks. The empty form and "hello" without a name
// both give the meeting text, and "123 456 789" without a server gives the server text, so its
// spaces were accepted.
TEST(JoinDecision, ChecksMeetingTextThenServerThenName) {
  const std::string server_text = "Enter the server the meeting is on, such as kest.example.org.";
  const std::string meeting_text = "Enter a meeting ID (nine digits or more) or a meeting link.";
  struct Case {
    const char* what;
    JoinForm form;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {"", "", ""}, meeting_text},
      {"eight digits", {"12345678", "kest.example.org", "Ann"}, meeting_text},
      {"a letter in an id", {"123456789a", "kest.example.org", "Ann"}, meeting_text},
      {"a link with a malformed code", {"https://kest.example.org/j/abc", "", "Ann"}, meeting_text},
      {"a link ending in a slash", {"https://kest.example.org/j/123456789/", "", "Ann"}, meeting_text},
      {"bad meeting text and no name", {"hello", "kest.example.org", ""}, meeting_text},
      {"an id without server", {"123 456 789", "", "Ann"}, server_text},
      {"an id with a server that is no url", {"123456789", "http://", "Ann"}, server_text},
      {"a link on a foreign scheme",
       {"ftp://kest.example.org/j/123456789", "kest.example.org", "Ann"},
       std::string(link_server_error)},
      {"no name", {"123-456-789", "kest.example.org", ""}, "Enter your name to join."},
      {"a name of 10,000 characters",
       {"123456789", "kest.example.org", std::string(10000, 'x')},
       "That name is too long. Use at most 100 characters."},
  };
  // Every row runs with and without a sign-in and must fail the same way. A login therefore
  // doesn't fill a gap: an empty name is still refused although the login knows "Ann Lee".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool with_login : {false, true}) {
      const auto decided =
          decide_join(c.form, with_login ? std::optional(signed_in("https://kest.example.org")) : std::nullopt);
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), c.error);
    }
  }
}

TEST(JoinDecision, TheTargetTakesCodePasscodeNameAndTheServersClient) {
  // The last two flags are separate: a signed-in user joining through a link to another server
  // neither shares the login's session nor stores a guest name.
  struct Case {
    const char* what;
    JoinForm form;
    bool with_login;
    std::string code, passcode, base;
    bool shares_login, stores_guest_name;
  };
  // A link brings its own server, so "::" in the server field does no harm. A bare host gets https
  // and lower case. In a link, the code may be as short as 55, although a bare ID needs nine
  // digits. Escapes are decoded: 12%33 becomes 123 because %33 is the digit 3, and the passcode
  // a+b becomes "a b".
  const Case cases[] = {
      {"a guest by id",
       {"123 456-789", "Kest.Example.org", "Bo"},
       false,
       "123456789",
       "",
       "https://kest.example.org",
       false,
       true},
      {"a guest by link, the server field invalid",
       {"http://127.0.0.1:8080/j/987654321?pwd=a+b", "::", "Bo"},
       false,
       "987654321",
       "a b",
       "http://127.0.0.1:8080",
       false,
       true},
      {"signed in, same server",
       {"123456789", "https://kest.example.org", "Ann"},
       true,
       "123456789",
       "",
       "https://kest.example.org",
       true,
       false},
      {"signed in, a link to the same server",
       {"kest.example.org/j/55", "", "Ann"},
       true,
       "55",
       "",
       "https://kest.example.org",
       true,
       false},
      {"signed in, a link to another server",
       {"https://other.example.org/j/123456789?pwd=x", "", "Ann"},
       true,
       "123456789",
       "x",
       "https://other.example.org",
       false,
       false},
      {"signed in, a percent-encoded code",
       {"https://kest.example.org/j/12%33", "", "Ann"},
       true,
       "123",
       "",
       "https://kest.example.org",
       true,
       false},
  };
  const portal::Login login = signed_in("https://kest.example.org");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The optional holds a copy of the login, so the original's cookies remain available for the
    // comparison at the end.
    const auto decided = decide_join(c.form, c.with_login ? std::optional(login) : std::nullopt);
    ASSERT_TRUE(decided) << decided.error();
    const meeting::MeetingTarget& target = decided->target;
    EXPECT_EQ(target.code, c.code);
    EXPECT_EQ(target.passcode, c.passcode);
    // The name comes from the form even when signed in: those rows expect "Ann", not the login's
    // "Ann Lee".
    EXPECT_EQ(target.name, c.form.name);
    EXPECT_EQ(target.client.base(), c.base);
    EXPECT_EQ(decided->store_guest_name, c.stores_guest_name);
    // A shared client carries the sign-in's session; a new one starts empty.
    EXPECT_EQ(target.client.cookies(), c.shares_login ? login.client.cookies() : api::CookieJar{});
  }
}

// The marker is /j/ with both slashes, so "/j1" doesn't count. This test sorts text and doesn't
// validate it: "/j/" alone is a link even though no code follows.
TEST(JoinDecision, OnlyTextWithTheLinkMarkerIsALink) {
  EXPECT_TRUE(is_link("kest.example.org/j/1"));
  EXPECT_TRUE(is_link("/j/"));
  EXPECT_FALSE(is_link("123456789"));
  EXPECT_FALSE(is_link("kest.example.org/j1"));
}

}  // namespace
}  // namespace kest::join_dialog
