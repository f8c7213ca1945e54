#include "core/api/csrf.hpp"
#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view hello =
    R"({"app": "kest", "name": "Acme", "version": "1.4", "csrf": "t0k", "registration": true, "setup": false})";
constexpr std::string_view me = R"({"id": 7, "name": "Ann", "email": "ann@example.org", "admin": true})";

TEST(HelloRecord, ReadsAGreetingWithoutUserOrResets) {
  const auto read = read_text<Hello>(hello);
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->app, "kest");
  EXPECT_EQ(read->name, "Acme");
  EXPECT_EQ(read->version, "1.4");
  EXPECT_EQ(read->csrf, "t0k");
  EXPECT_FALSE(read->me);
  EXPECT_TRUE(read->registration);
  EXPECT_FALSE(read->setup);
  EXPECT_FALSE(read->resets);
}

TEST(HelloRecord, ReadsItsSignedInUser) {
  const auto read = read_text<Hello>(with(with(hello, "me", me), "resets", "true"));
  ASSERT_TRUE(read) << read.error().cause;
  ASSERT_TRUE(read->me);
  EXPECT_EQ(read->me->id, 7);
  EXPECT_EQ(read->me->name, "Ann");
  EXPECT_EQ(read->me->email, "ann@example.org");
  EXPECT_TRUE(read->me->admin);
  EXPECT_EQ(read->me->avatar, "");
  EXPECT_FALSE(read->me->temporary_password);
  EXPECT_TRUE(read->resets);
}

TEST(HelloRecord, FollowsItsPresenceRules) {
  expect_cases<Hello>({
      {"me null", with(hello, "me", "null"), ""},
      {"me empty", with(hello, "me", "{}"), "`me`: missing field `id`"},
      {"me not a record", with(hello, "me", "5"), "`me`"},
      {"without app", without(hello, "app"), "missing field `app`"},
      {"without csrf and setup", without(without(hello, "setup"), "csrf"), "missing field `csrf`"},
      {"resets null", with(hello, "resets", "null"), "`resets`"},
      {"app not a string", with(hello, "app", "1"), "`app`"},
      {"array form", R"(["kest", "y", "1", "t", null, true, false])", ""},
      {"array form with resets", R"(["kest", "y", "1", "t", null, true, false, true])", ""},
      {"array form without setup", R"(["kest", "y", "1", "t", null, true])", "ends before field `setup`"},
      {"array form without me", R"(["kest", "y", "1", "t"])", "ends before field `me`"},
  });
}

TEST(MeRecord, FollowsItsTypeAndPresenceRules) {
  expect_cases<Me>({
      {"plain", std::string(me), ""},
      {"negative id", with(me, "id", "-3"), ""},
      {"float id", with(me, "id", "5.0"), "`id`: expected a signed 64-bit integer, found a float"},
      {"id above range", with(me, "id", "9223372036854775808"), "`id`: integer 9223372036854775808 out of range"},
      {"avatar null", with(me, "avatar", "null"), "`avatar`"},
      {"temporary password null", with(me, "temporaryPassword", "null"), "`temporaryPassword`"},
      {"extra key", with(me, "role", R"("host")"), ""},
      {"array of four", R"([1, "a", "b", false])", ""},
      {"array of six", R"([1, "a", "b", false, "/av", true])", ""},
      {"array of three", R"([1, "a", "b"])", "ends before field `admin`"},
  });
  const auto full = read_text<Me>(with(with(me, "avatar", R"("/u/7.png")"), "temporaryPassword", "true"));
  ASSERT_TRUE(full) << full.error().cause;
  EXPECT_EQ(full->avatar, "/u/7.png");
  EXPECT_TRUE(full->temporary_password);
}

TEST(MeRecord, ReadsAsAnOptionalAnswerMember) {
  Json absent = json_of(R"({"csrf": "x"})");
  const auto none = read_record<std::optional<Me>>(take_member(absent, "me"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  Json present = json_of(with(R"({"csrf": "x"})", "me", me));
  const auto some = read_record<std::optional<Me>>(take_member(present, "me"));
  ASSERT_TRUE(some);
  ASSERT_TRUE(*some);
  EXPECT_EQ((*some)->name, "Ann");
  Json bad = json_of(R"({"me": {"id": "7"}})");
  EXPECT_FALSE(read_record<std::optional<Me>>(take_member(bad, "me")));
}

TEST(CsrfHeader, IsNamedXCsrf) { EXPECT_EQ(csrf_header, "X-CSRF"); }

}  // namespace
}  // namespace kest::api
