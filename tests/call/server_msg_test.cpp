/*
 * Feeds JSON text to ServerMsg::parse and checks which alternative of the message's value comes
 * out, with which fields, or that nothing does. The tests go from refused payloads through tag
 * words and field defaults to text repair and the nesting limit. They reach a particular
 * alternative through as(), which folds "did not read" and "read as something else" into one null
 * pointer.
 */
#include "call/server_msg.hpp"

#include <gtest/gtest.h>

namespace kest::call {
namespace {

using M = ServerMsg;

// The pointer leads into the optional that was passed. Given a temporary, it is valid only until
// the end of the full expression, so such calls use the result within the same statement.
template <typename T>
const T* as(const std::optional<ServerMsg>& message) {
  return message ? std::get_if<T>(&message->value) : nullptr;
}

// Payloads that must not read, whatever the tag.
TEST(ServerMsgParse, UnreadablePayloadsGiveNothing) {
  // The first group fails before any field matters: text that is not one JSON object, a tag that
  // is missing, repeated or not a string, or text after the object. The rest have a good tag but a
  // bad field. A null is not the same as an absent field: a host may lack its name, yet
  // "name":null is refused. Seconds must be written as an integer that fits 64 signed bits, so 1e3
  // fails, and so does 9223372036854775808, one above the maximum.
  const std::vector<std::string_view> payloads{
      "",
      "   ",
      "not json",
      R"("ended")",
      "42",
      "true",
      "null",
      R"({})",
      R"({"kind":"ended"})",
      R"({"type":7})",
      R"({"type":null})",
      R"({"type":"ended","type":"ended"})",
      R"({"type":"ended"} x)",
      R"({"type":"ended"}{})",
      R"({"type":"host","name":"Ann"})",
      R"({"type":"host","identity":"a","name":null})",
      R"({"type":"host","identity":5})",
      R"({"type":"host","identity":"a","identity":"b"})",
      R"({"type":"ask","from":"Ann"})",
      R"({"type":"broadcast","text":"a","text":"b"})",
      R"({"type":"muted","what":null})",
      R"({"type":"poll"})",
      R"({"type":"poll_results"})",
      R"({"type":"breakout_closing","seconds":1.5})",
      R"({"type":"breakout_closing","seconds":1e3})",
      R"({"type":"breakout_closing","seconds":9223372036854775808})",
      R"({"type":"breakout_closing","seconds":"5"})",
      R"({"type":"breakout_closing","seconds":null})",
      R"({"type":"chat"})",
      R"({"type":"chat","message":"hello"})",
      R"({"type":"help","from":{}})",
  };
  for (auto payload : payloads) EXPECT_FALSE(ServerMsg::parse(payload)) << payload;
}

TEST(ServerMsgParse, TagWordsSelectTheirAlternatives) {
  const std::vector<std::pair<std::string_view, std::size_t>> cases{
      {R"({"type":"ended"})", M::Value(M::Ended{}).index()},
      {R"({"type":"removed"})", M::Value(M::Removed{}).index()},
      {R"({"type":"to_waiting"})", M::Value(M::ToWaiting{}).index()},
      {R"({"type":"waiting"})", M::Value(M::Waiting{}).index()},
      {R"({"type":"rights"})", M::Value(M::Rights{}).index()},
      {R"({"type":"suspended"})", M::Value(M::Suspended{}).index()},
      {R"({"type":"muted_all"})", M::Value(M::MutedAll{}).index()},
      {R"({"type":"help"})", M::Value(M::Help{}).index()},
      {R"({"type":"Ended"})", M::Value(M::Other{}).index()},
      {R"({"type":"something_new","x":[1,2]})", M::Value(M::Other{}).index()},
      {R"({"type":"ended","extra":{"deep":[null]},"n":1,"n":2})", M::Value(M::Ended{}).index()},
      {"{\"type\":\"ended\"}\n", M::Value(M::Ended{}).index()},
      {" \t\r\n{\"type\":\"ended\"} \t\r\n", M::Value(M::Ended{}).index()},
      {R"({"type":"\u0065nded"})", M::Value(M::Ended{}).index()},
  };
  for (const auto& [payload, index] : cases) {
    auto message = ServerMsg::parse(payload);
    // Has to stop the test on failure, because the next line dereferences the message.
    ASSERT_TRUE(message) << payload;
    EXPECT_EQ(message->value.index(), index) << payload;
  }
}

TEST(ServerMsgParse, FieldsTakeTheirValuesOrDefaults) {
  // The tag comes last here, so the fields cannot depend on it having been read first.
  auto host = ServerMsg::parse(R"({"name":"Ann","identity":"ann-1","type":"host"})");
  ASSERT_TRUE(as<M::Host>(host));
  EXPECT_EQ(as<M::Host>(host)->identity, "ann-1");
  EXPECT_EQ(as<M::Host>(host)->name, "Ann");
  EXPECT_EQ(as<M::Host>(ServerMsg::parse(R"({"type":"host","identity":"x"})"))->name, "");

  auto muted = ServerMsg::parse(R"({"type":"muted"})");
  ASSERT_TRUE(as<M::Muted>(muted));
  EXPECT_EQ(as<M::Muted>(muted)->what, "");
  EXPECT_EQ(as<M::Muted>(muted)->from, "");

  auto ask = ServerMsg::parse(R"({"type":"ask","what":"video"})");
  ASSERT_TRUE(as<M::Ask>(ask));
  EXPECT_EQ(as<M::Ask>(ask)->what, "video");
  EXPECT_EQ(as<M::Ask>(ask)->from, "");

  auto broadcast = ServerMsg::parse(R"({"type":"broadcast","from":"Host","text":"Break in 5"})");
  EXPECT_EQ(as<M::Broadcast>(broadcast)->text, "Break in 5");
  EXPECT_EQ(as<M::Broadcast>(broadcast)->from, "Host");

  // The poll field must be present but may be null; the same message without it is among the
  // refused payloads.
  auto poll = ServerMsg::parse(R"({"type":"poll","poll":null})");
  ASSERT_TRUE(as<M::Poll>(poll));
  EXPECT_TRUE(as<M::Poll>(poll)->poll.is_null());
  EXPECT_EQ(as<M::PollResults>(ServerMsg::parse(R"({"type":"poll_results","poll":{"a":[1]}})"))->poll["a"][0], 1);

  // Here an absent room and a null room mean the same, unlike the host's name, where null is
  // refused.
  EXPECT_FALSE(as<M::BreakoutMove>(ServerMsg::parse(R"({"type":"breakout_move"})"))->room);
  EXPECT_FALSE(as<M::BreakoutMove>(ServerMsg::parse(R"({"type":"breakout_move","room":null})"))->room);
  EXPECT_EQ(*as<M::BreakoutMove>(ServerMsg::parse(R"({"type":"breakout_move","room":"r2"})"))->room, "r2");

  // Covers the default of 0 and both ends of the range. The minimum comes from numeric_limits
  // because C++ reads -9223372036854775808 as a minus applied to a literal too large for the type.
  const std::vector<std::pair<std::string_view, std::int64_t>> seconds{
      {R"({"type":"breakout_closing"})", 0},
      {R"({"type":"breakout_closing","seconds":60})", 60},
      {R"({"type":"breakout_closing","seconds":-5})", -5},
      {R"({"type":"breakout_closing","seconds":9223372036854775807})", 9223372036854775807},
      {R"({"type":"breakout_closing","seconds":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [payload, value] : seconds)
    EXPECT_EQ(as<M::BreakoutClosing>(ServerMsg::parse(payload))->seconds, value) << payload;
}

TEST(ServerMsgParse, ChatMessagesReadAsTheServersChatRecord) {
  // The message member is an object of its own, and its camel-case keys are read as the record the
  // server sends.
  auto chat = ServerMsg::parse(
      R"({"type":"chat","message":{"id":7,"from":"ann","fromName":"Ann","to":"everyone","toName":"","body":"hi","deleted":false,"at":"2026-12-17T09:00:00Z"}})");
  ASSERT_TRUE(as<M::Chat>(chat));
  EXPECT_EQ(as<M::Chat>(chat)->message.id, 7);
  EXPECT_EQ(as<M::Chat>(chat)->message.body, "hi");
}

TEST(ServerMsgParse, TextThatIsNotUtf8IsRepaired) {
  // The byte E9 would open a three-byte UTF-8 sequence, but "!" cannot continue one. That single
  // byte becomes U+FFFD, written EF BF BD, and the "!" survives.
  auto broadcast = ServerMsg::parse("{\"type\":\"broadcast\",\"text\":\"caf\xE9!\"}");
  ASSERT_TRUE(as<M::Broadcast>(broadcast));
  EXPECT_EQ(as<M::Broadcast>(broadcast)->text, "caf\xEF\xBF\xBD!");
}

TEST(ServerMsgParse, NestingBeyondTheCapDoesNotRead) {
  // With the outer object this nests 201 levels, and the second text 101. The limit lies somewhere
  // between; the test does not pin its exact value.
  const std::string deep = R"({"type":"poll","poll":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(ServerMsg::parse(deep));
  const std::string shallow = R"({"type":"poll","poll":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(ServerMsg::parse(shallow));
}

}  // namespace
}  // namespace kest::call
