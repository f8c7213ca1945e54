#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view meeting = R"({"id": 41, "code": "123456789", "pretty": "123 456 789", "topic": "Plan",
    "kind": "scheduled", "duration": 30, "url": "https://kest.example/j/123456789"})";
constexpr std::string_view session =
    R"({"id": 5, "meetingId": 41, "topic": "Plan", "started": "2026-01-02T03:04:05Z", "seconds": 600, "people": 3})";
constexpr std::string_view me = R"({"id": 7, "name": "Ann", "email": "ann@example.org", "admin": false})";

std::string list_of(std::initializer_list<std::string_view> items) {
  std::string text = "[";
  for (const auto item : items) text += std::string(item) + ",";
  if (text.size() > 1) text.pop_back();
  return text + "]";
}

TEST(MeetingRecord, ReadsOnlyItsRequiredKeys) {
  const auto read = read_text<Meeting>(meeting);
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->id, 41);
  EXPECT_EQ(read->code, "123456789");
  EXPECT_EQ(read->pretty, "123 456 789");
  EXPECT_EQ(read->topic, "Plan");
  EXPECT_EQ(read->agenda, "");
  EXPECT_EQ(read->kind, "scheduled");
  EXPECT_FALSE(read->start);
  EXPECT_EQ(read->duration, 30);
  EXPECT_EQ(read->recurrence, "");
  EXPECT_EQ(read->passcode, "");
  EXPECT_EQ(read->url, "https://kest.example/j/123456789");
  EXPECT_FALSE(read->live);
  EXPECT_FALSE(read->theater);
  EXPECT_FALSE(read->at);
}

TEST(MeetingRecord, FollowsItsTypeAndPresenceRules) {
  expect_cases<Meeting>({
      {"start null", with(meeting, "start", "null"), ""},
      {"start set", with(meeting, "start", R"("2026-01-02T10:00:00Z")"), ""},
      {"agenda null", with(meeting, "agenda", "null"), "`agenda`"},
      {"duration float", with(meeting, "duration", "30.0"), "`duration`"},
      {"duration negative", with(meeting, "duration", "-5"), ""},
      {"id above range", with(meeting, "id", "9223372036854775808"), "`id`"},
      {"unknown key", with(meeting, "host", R"("Ann")"), ""},
      {"no id and no code", without(without(meeting, "code"), "id"), "missing field `id`"},
      {"live null", with(meeting, "live", "null"), "`live`"},
      {"array of 14", R"([1, "c", "p", "t", "", "personal", null, 0, "", "", "u", false, false, null])", ""},
      {"array of 13", R"([1, "c", "p", "t", "", "personal", null, 0, "", "", "u", false, false])",
       "ends before field `at`"},
  });
  const auto read = read_text<Meeting>(with(with(meeting, "start", R"("2026-01-02T10:00:00Z")"), "at", R"("x")"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->start, "2026-01-02T10:00:00Z");
  EXPECT_EQ(read->at, "x");
}

TEST(MeetingRecord, ReadsTheCreateAnswer) {
  Json answer = json_of("{\"meeting\": " + std::string(meeting) + "}");
  const auto created = read_record<Meeting>(take_member(answer, "meeting"));
  ASSERT_TRUE(created) << created.error().cause;
  EXPECT_EQ(created->id, 41);
  Json empty = json_of(R"({"ok": true})");
  EXPECT_FALSE(read_record<Meeting>(take_member(empty, "meeting")));
}

TEST(HomeRecord, ReadsAndFailsWhole) {
  const std::string home = "{\"me\": " + std::string(me) + ", \"upcoming\": " + list_of({meeting, meeting}) +
                           ", \"anytime\": [], \"personal\": " + with(meeting, "kind", R"("personal")") + "}";
  const auto read = read_text<Home>(home);
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->me.name, "Ann");
  EXPECT_EQ(read->upcoming.size(), 2u);
  EXPECT_TRUE(read->anytime.empty());
  EXPECT_EQ(read->personal.kind, "personal");
  expect_cases<Home>({
      {"me null", with(home, "me", "null"), "`me`: expected a record, found null"},
      {"one bad upcoming meeting", with(home, "upcoming", list_of({meeting, with(meeting, "url", "null")})),
       "`upcoming`: element 1: `url`"},
      {"no personal", without(home, "personal"), "missing field `personal`"},
      {"array of three", "[" + std::string(me) + ", [], []]", "ends before field `personal`"},
  });
}

TEST(MeetingListRecord, DefaultsBothLists) {
  const auto both = read_text<MeetingList>("{\"meetings\": " + list_of({meeting}) +
                                           ", \"sessions\": " + list_of({session, session}) + "}");
  ASSERT_TRUE(both) << both.error().cause;
  EXPECT_EQ(both->meetings.size(), 1u);
  ASSERT_EQ(both->sessions.size(), 2u);
  EXPECT_EQ(both->sessions[0].meeting_id, 41);
  EXPECT_EQ(both->sessions[0].seconds, 600);
  EXPECT_EQ(both->sessions[0].people, 3);
  expect_cases<MeetingList>({
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"array of one", "[" + list_of({meeting}) + "]", ""},
      {"array of three", "[[], [], []]", "array of 3 elements"},
      {"meetings null", R"({"meetings": null})", "`meetings`"},
  });
}

TEST(PastSessionRecord, NeedsEveryField) {
  expect_cases<PastSession>({
      {"complete", std::string(session), ""},
      {"no people", without(session, "people"), "missing field `people`"},
      {"meetingId as text", with(session, "meetingId", R"("41")"), "`meetingId`"},
      {"lower-case key", with(without(session, "meetingId"), "meetingid", "41"), "missing field `meetingId`"},
      {"array of five", R"([1, 2, "t", "s", 3])", "ends before field `people`"},
  });
}

}  // namespace
}  // namespace kest::api
