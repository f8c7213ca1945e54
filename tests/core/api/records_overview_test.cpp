// Recordings and the server overview.

#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view recording = R"({"token": "r1", "topic": "Plan", "by": "Ann",
    "created": "2026-01-02T03:04:05Z", "seconds": 3720, "size": 1500000000, "status": "done", "url": "/rec/r1"})";

TEST(RecordingsRecord, ReadsItsList) {
  const auto read = read_text<Recordings>("{\"recordings\": [" + std::string(recording) + "," +
                                          with(recording, "status", R"("processing")") + "]}");
  ASSERT_TRUE(read) << read.error().cause;
  ASSERT_EQ(read->recordings.size(), 2u);
  const auto& first = read->recordings[0];
  EXPECT_EQ(first.token, "r1");
  EXPECT_EQ(first.topic, "Plan");
  EXPECT_EQ(first.by, "Ann");
  EXPECT_EQ(first.created, "2026-01-02T03:04:05Z");
  EXPECT_EQ(first.seconds, 3720);
  EXPECT_EQ(first.size, 1500000000);
  EXPECT_EQ(first.status, "done");
  EXPECT_EQ(first.url, "/rec/r1");
  EXPECT_EQ(read->recordings[1].status, "processing");
}

TEST(RecordingsRecord, FollowsItsTypeAndPresenceRules) {
  const auto one = [](const std::string& item) { return "{\"recordings\": [" + item + "]}"; };
  expect_cases<Recordings>({
      {"empty list", R"({"recordings": []})", ""},
      {"list null", R"({"recordings": null})", "`recordings`"},
      {"no list", "{}", "missing field `recordings`"},
      {"array form", "[[]]", ""},
      {"empty array form", "[]", "ends before field `recordings`"},
      {"long array form", "[[], []]", "array of 2 elements"},
      {"float size", one(with(recording, "size", "1.5e9")), "`size`: expected a signed 64-bit integer, found a float"},
      {"status null", one(with(recording, "status", "null")), "`status`"},
      {"no url", one(without(recording, "url")), "missing field `url`"},
      {"extra key", one(with(recording, "meetingId", "4")), ""},
  });
}

constexpr std::string_view totals =
    R"({"users": 12, "meetings": 40, "sessions_week": 5, "minutes": 900, "recordings": 1048576, "uploads": 0})";
constexpr std::string_view live =
    R"({"id": 1, "topic": "Plan", "code": "123", "host": "Ann", "started": "2026-01-02T03:04:05Z", "present": 4})";

std::string overview(std::string_view totals_text, std::string_view live_text) {
  return "{\"version\": \"1.4\", \"totals\": " + std::string(totals_text) + ", \"live\": " + std::string(live_text) +
         "}";
}

TEST(ServerOverviewRecord, ReadsTotalsAndLiveMeetings) {
  const auto read = read_text<ServerOverview>(overview(totals, "[" + std::string(live) + "]"));
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->version, "1.4");
  EXPECT_EQ(read->totals.users, 12);
  EXPECT_EQ(read->totals.meetings, 40);
  EXPECT_EQ(read->totals.sessions_week, 5);
  EXPECT_EQ(read->totals.minutes, 900);
  EXPECT_EQ(read->totals.recordings, 1048576u);
  EXPECT_EQ(read->totals.uploads, 0u);
  ASSERT_EQ(read->live.size(), 1u);
  EXPECT_EQ(read->live[0].topic, "Plan");
  EXPECT_EQ(read->live[0].code, "123");
  EXPECT_EQ(read->live[0].passcode, "");
  EXPECT_EQ(read->live[0].host, "Ann");
  EXPECT_EQ(read->live[0].present, 4);
}

TEST(ServerOverviewRecord, FollowsItsTypeAndPresenceRules) {
  const auto with_totals = [](std::string_view key, std::string_view value) {
    return overview(with(totals, key, value), "[]");
  };
  const auto with_live = [](const std::string& item) { return overview(totals, "[" + item + "]"); };
  expect_cases<ServerOverview>({
      {"no live meetings", overview(totals, "[]"), ""},
      {"live before totals", "{\"live\": [], \"version\": \"1\", \"totals\": " + std::string(totals) + "}", ""},
      {"uploads at maximum", with_totals("uploads", "18446744073709551615"), ""},
      {"users above signed range", with_totals("users", "18446744073709551615"), "`totals`: `users`: integer"},
      {"recordings negative", with_totals("recordings", "-1"), "`totals`: `recordings`"},
      {"minutes negative", with_totals("minutes", "-1"), ""},
      {"recordings float", with_totals("recordings", "1.0"), "`recordings`"},
      {"totals missing two", overview(without(without(totals, "minutes"), "users"), "[]"),
       "`totals`: missing field `users`"},
      {"passcode null", with_live(with(live, "passcode", "null")), "`live`: element 0: `passcode`"},
      {"no version", without(overview(totals, "[]"), "version"), "missing field `version`"},
      {"totals null", overview("null", "[]"), "`totals`"},
      {"array forms", R"(["1", [1, 2, 3, 4, 5, 6], [[1, "t", "c", "", "h", "s", 2]]])", ""},
      {"short live meeting array", R"(["1", [1, 2, 3, 4, 5, 6], [[1, "t", "c", "", "h", "s"]]])",
       "ends before field `present`"},
  });
}

}  // namespace
}  // namespace kest::api
