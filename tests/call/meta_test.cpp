/*
 * Checks how Meta::parse turns JSON text into a Meta value. Faulty texts must give exactly a
 * default Meta, good ones fill the fields they name and leave the others at their defaults, and
 * the remaining tests cover a free-form state and bytes that are not UTF-8.
 */
#include "call/meta.hpp"

#include <gtest/gtest.h>

namespace kest::call {
namespace {

TEST(MetaParse, TextsThatDoNotReadGiveTheDefault) {
  // The later texts carry a good topic beside the fault, so a parser that kept what it had read
  // before the error would differ from Meta{}.
  const std::vector<std::string_view> texts{
      "",
      "  \n",
      "{}",
      "[]",
      "null",
      "nonsense",
      R"({"topic":"Standup","roles":{"ann":null}})",
      R"({"topic":"Standup","started":12})",
      R"({"topic":"Standup","code":"a","code":"b"})",
      R"({"topic":"Standup","code":null})",
      R"({"topic":"Standup","roles":[]})",
      R"({"topic":"Standup","state":{},"state":{}})",
      R"({"topic":"Standup"} x)",
  };
  for (auto text : texts) EXPECT_EQ(Meta::parse(text), Meta{}) << text;
}

TEST(MetaParse, ReadsEveryFieldAndDefaultsTheOthers) {
  // The repeated "bob" inside roles is accepted and its last value wins, whereas a repeated "code"
  // at the top level discards the whole text. The unknown key is skipped.
  const auto meta = Meta::parse(
      R"({"code":"123456789","topic":"Standup","host":"ann","passcode":"pw","state":{"locked":true,"x":[1,"a"]},"roles":{"ann":"host","bob":"cohost","bob":"attendee"},"started":"2026-12-17T09:00:00Z","unknown":{"a":1}})");
  EXPECT_EQ(meta.code, "123456789");
  EXPECT_EQ(meta.topic, "Standup");
  EXPECT_EQ(meta.host, "ann");
  EXPECT_EQ(meta.passcode, "pw");
  EXPECT_EQ(meta.state, Json::parse(R"({"locked":true,"x":[1,"a"]})"));
  EXPECT_EQ(meta.roles, (std::map<std::string, std::string>{{"ann", "host"}, {"bob", "attendee"}}));
  EXPECT_EQ(meta.started, "2026-12-17T09:00:00Z");

  const auto only_topic = Meta::parse(R"({"topic":"Retro"})");
  Meta expected;
  expected.topic = "Retro";
  EXPECT_EQ(only_topic, expected);
}

TEST(MetaParse, StateKeepsAnyValue) {
  // A null state is kept as a value, while a null code makes the whole text give the default.
  for (auto state : {"3", R"("on")", "null", R"({"theater":"yes"})"}) {
    const auto meta = Meta::parse(std::string(R"({"topic":"t","state":)") + state + "}");
    EXPECT_EQ(meta.topic, "t") << state;
    EXPECT_EQ(meta.state, Json::parse(state)) << state;
  }
}

TEST(MetaParse, RepairsTextThatIsNotUtf8) {
  // Each lone E9 byte becomes U+FFFD, the bytes EF BF BD, and the repaired text is then parsed as
  // usual.
  EXPECT_EQ(Meta::parse("{\"topic\":\"R\xE9sum\xE9\"}").topic, "R\xEF\xBF\xBDsum\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kest::call
