#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view message =
    R"({"id": 3, "from": "id-a", "fromName": "Ann", "to": "everyone", "body": "hi", "at": "2026-01-02T03:04:05Z"})";

TEST(ChatMessageRecord, ReadsWithDefaults) {
  const auto read = read_text<ChatMessage>(message);
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->id, 3);
  EXPECT_EQ(read->from, "id-a");
  EXPECT_EQ(read->from_name, "Ann");
  EXPECT_EQ(read->to, "everyone");
  EXPECT_EQ(read->to_name, "");
  EXPECT_EQ(read->body, "hi");
  EXPECT_FALSE(read->deleted);
  EXPECT_TRUE(read->reactions.is_null());
  EXPECT_FALSE(read->file);
  EXPECT_EQ(read->at, "2026-01-02T03:04:05Z");
}

TEST(ChatMessageRecord, ReadsItsFileAndKeepsReactionsAsSent) {
  const auto read =
      read_text<ChatMessage>(with(with(message, "file", R"({"name": "a.pdf", "size": 1200, "url": "/f/1"})"),
                                  "reactions", R"({"👍": ["b", "a"], "z": 1})"));
  ASSERT_TRUE(read) << read.error().cause;
  ASSERT_TRUE(read->file);
  EXPECT_EQ(read->file->name, "a.pdf");
  EXPECT_EQ(read->file->size, 1200);
  EXPECT_EQ(read->file->url, "/f/1");
  EXPECT_EQ(read->reactions.dump(), R"({"👍":["b","a"],"z":1})");
}

TEST(ChatMessageRecord, FollowsItsTypeAndPresenceRules) {
  expect_cases<ChatMessage>({
      {"file null", with(message, "file", "null"), ""},
      {"file empty", with(message, "file", "{}"), "`file`: missing field `name`"},
      {"file without url", with(message, "file", R"({"name": "a", "size": 1})"), "`file`: missing field `url`"},
      {"reactions array", with(message, "reactions", "[1, 2]"), ""},
      {"reactions number", with(message, "reactions", "4.5"), ""},
      {"reactions text", with(message, "reactions", R"("x")"), ""},
      {"no at", without(message, "at"), "missing field `at`"},
      {"at not a timestamp", with(message, "at", R"("yesterday")"), ""},
      {"float id", with(message, "id", "12.0"), "`id`"},
      {"negative id", with(message, "id", "-1"), ""},
      {"id as text", with(message, "id", R"("3")"), "`id`"},
      {"deleted null", with(message, "deleted", "null"), "`deleted`"},
      {"array of ten", R"([1, "a", "A", "everyone", "", "b", false, null, null, "t"])", ""},
      {"array of nine", R"([1, "a", "A", "everyone", "", "b", false, null, null])", "ends before field `at`"},
      {"array of eight", R"([1, "a", "A", "everyone", "", "b", false, null])", "ends before field `file`"},
  });
}

TEST(ChatHistoryRecord, FailsWholeOnOneBadMessage) {
  const auto two =
      read_text<ChatHistory>("{\"messages\": [" + std::string(message) + "," + with(message, "id", "4") + "]}");
  ASSERT_TRUE(two) << two.error().cause;
  ASSERT_EQ(two->messages.size(), 2u);
  EXPECT_EQ(two->messages[1].id, 4);
  expect_cases<ChatHistory>({
      {"empty", R"({"messages": []})", ""},
      {"no messages", "{}", "missing field `messages`"},
      {"messages null", R"({"messages": null})", "`messages`: expected a list"},
      {"one bad message", "{\"messages\": [" + std::string(message) + "," + without(message, "at") + "]}",
       "`messages`: element 1: missing field `at`"},
  });
}

std::expected<ChatMessage, ReadFailure> read_send_answer(std::string_view text) {
  Json answer = json_of(text);
  return read_record<ChatMessage>(take_member(answer, "message"));
}

TEST(ChatMessageRecord, ReadsTheSendAnswer) {
  const auto sent = read_send_answer("{\"ok\": true, \"message\": " + std::string(message) + "}");
  ASSERT_TRUE(sent) << sent.error().cause;
  EXPECT_EQ(sent->body, "hi");
  EXPECT_FALSE(read_send_answer("{}"));
  EXPECT_FALSE(read_send_answer(R"({"message": null})"));
}

}  // namespace
}  // namespace kest::api
