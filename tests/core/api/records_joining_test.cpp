#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view config = R"({"code": "123456789", "pretty": "123 456 789", "topic": "Standup",
    "host": "Ann", "needsPasscode": true, "owner": false, "signedIn": true, "name": "Bob", "signalPort": 7880,
    "hostVideo": true, "participantVideo": false, "muteOnEntry": true})";

TEST(MeetingConfigRecord, ReadsWithDefaults) {
  const auto read = read_text<MeetingConfig>(config);
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->code, "123456789");
  EXPECT_EQ(read->pretty, "123 456 789");
  EXPECT_EQ(read->topic, "Standup");
  EXPECT_EQ(read->host, "Ann");
  EXPECT_TRUE(read->needs_passcode);
  EXPECT_FALSE(read->owner);
  EXPECT_TRUE(read->signed_in);
  EXPECT_EQ(read->name, "Bob");
  EXPECT_EQ(read->signal_port, 7880);
  EXPECT_TRUE(read->host_video);
  EXPECT_FALSE(read->participant_video);
  EXPECT_TRUE(read->mute_on_entry);
  EXPECT_FALSE(read->theater);
  EXPECT_TRUE(read->prefs.is_null());
}

TEST(MeetingConfigRecord, KeepsPrefsAsSent) {
  const auto read = read_text<MeetingConfig>(
      with(with(config, "prefs", R"({"mirror": "yes", "gallery_size": 9.5})"), "theater", "true"));
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->prefs.dump(), R"({"mirror":"yes","gallery_size":9.5})");
  EXPECT_TRUE(read->theater);
}

TEST(MeetingConfigRecord, FollowsItsTypeAndPresenceRules) {
  expect_cases<MeetingConfig>({
      {"prefs array", with(config, "prefs", "[]"), ""},
      {"prefs null", with(config, "prefs", "null"), ""},
      {"port 443", with(config, "signalPort", "443"), ""},
      {"port 65535", with(config, "signalPort", "65535"), ""},
      {"port 70000", with(config, "signalPort", "70000"), "`signalPort`: integer 70000 out of range"},
      {"port -1", with(config, "signalPort", "-1"), "`signalPort`"},
      {"port 443.0", with(config, "signalPort", "443.0"), "`signalPort`"},
      {"no port", without(config, "signalPort"), "missing field `signalPort`"},
      {"muteOnEntry as text", with(config, "muteOnEntry", R"("true")"), "`muteOnEntry`"},
      {"theater null", with(config, "theater", "null"), "`theater`"},
      {"lower-case key", with(without(config, "needsPasscode"), "needspasscode", "true"),
       "missing field `needsPasscode`"},
      {"array of 12", R"(["c", "p", "t", "h", false, false, false, "n", 1, true, true, false])", ""},
      {"array of 14", R"(["c", "p", "t", "h", false, false, false, "n", 1, true, true, false, true, {}])", ""},
      {"array of 11", R"(["c", "p", "t", "h", false, false, false, "n", 1, true, true])",
       "ends before field `muteOnEntry`"},
  });
}

TEST(MeetingConfigRecord, HasAPlaceholderReadByTheSameReader) {
  const auto placeholder = MeetingConfig::placeholder();
  EXPECT_EQ(placeholder.code, "");
  EXPECT_EQ(placeholder.pretty, "");
  EXPECT_EQ(placeholder.topic, "");
  EXPECT_EQ(placeholder.host, "");
  EXPECT_EQ(placeholder.name, "");
  EXPECT_EQ(placeholder.signal_port, 0);
  EXPECT_FALSE(placeholder.needs_passcode);
  EXPECT_FALSE(placeholder.owner);
  EXPECT_FALSE(placeholder.signed_in);
  EXPECT_FALSE(placeholder.mute_on_entry);
  EXPECT_TRUE(placeholder.host_video);
  EXPECT_TRUE(placeholder.participant_video);
  EXPECT_FALSE(placeholder.theater);
  EXPECT_TRUE(placeholder.prefs.is_null());
}

TEST(EntryRecord, FollowsItsTypeAndPresenceRules) {
  expect_cases<Entry>({
      {"token null", R"({"state": "in", "token": null})", "`token`"},
      {"no state", R"({"token": "t"})", "missing field `state`"},
      {"state number", R"({"state": 1})", "`state`"},
      {"unknown state word", R"({"state": "wating"})", ""},
      {"empty state", R"({"state": ""})", ""},
      {"array of one", R"(["ended"])", ""},
      {"array of six", R"(["in", "", "", "", "", ""])", "array of 6 elements"},
      {"empty array", "[]", "ends before field `state`"},
  });
  using Texts = std::array<std::string, 5>;
  const auto texts = [](const Entry& entry) {
    return Texts{entry.state, entry.token, entry.room, entry.identity, entry.message};
  };
  const auto waiting = read_text<Entry>(R"({"state": "waiting"})");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(texts(*waiting), (Texts{"waiting", "", "", "", ""}));
  const auto in = read_text<Entry>(R"(["in", "tok", "room-1", "id-9"])");
  ASSERT_TRUE(in);
  EXPECT_EQ(texts(*in), (Texts{"in", "tok", "room-1", "id-9", ""}));
}

std::expected<std::vector<Waiting>, ReadFailure> read_waiting_answer(std::string_view text) {
  Json answer = json_of(text);
  return read_record<std::vector<Waiting>>(take_member(answer, "waiting"));
}

TEST(WaitingList, ReadsTheAnswersWaitingArray) {
  const auto one = read_waiting_answer(R"({"ok": true, "waiting": [{"identity": "a", "name": "B", "hand": true}]})");
  ASSERT_TRUE(one) << one.error().cause;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].identity, "a");
  EXPECT_EQ((*one)[0].name, "B");
  const auto two = read_waiting_answer(R"({"waiting": [["a", "A"], {"name": "B", "identity": "b"}]})");
  ASSERT_TRUE(two) << two.error().cause;
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].identity, "b");
  const auto empty = read_waiting_answer(R"({"waiting": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const auto* text : {R"({"waiting": null})", "{}", "[]", R"({"waiting": [{"identity": "a", "name": null}]})",
                           R"({"waiting": [{"identity": "a"}]})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_waiting_answer(text));
  }
}

}  // namespace
}  // namespace kest::api
