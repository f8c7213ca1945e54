#include "core/json/json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated_json.hpp"

namespace kest::json {
namespace {

using Json = nlohmann::ordered_json;

std::string nested(int depth, std::string_view open, std::string_view close, std::string_view inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonParse, KeepsKeyOrderAndTheLastValueOfARepeatedKey) {
  const auto value = parse(R"({"z": 1, "a": 2, "z": 3, "m": {"y": [1], "b": 0, "y": {"c": true}}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"z":3,"a":2,"m":{"y":{"c":true},"b":0}})");
}

TEST(JsonParse, TellsTheThreeNumberKindsApart) {
  struct Case {
    std::string_view text;
    Json::value_t kind;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"0", Json::value_t::number_unsigned},
           {"18446744073709551615", Json::value_t::number_unsigned},
           {"-1", Json::value_t::number_integer},
           {"-9223372036854775808", Json::value_t::number_integer},
           {"5.0", Json::value_t::number_float},
           {"1e3", Json::value_t::number_float},
           {"18446744073709551616", Json::value_t::number_float},
       }) {
    SCOPED_TRACE(c.text);
    const auto value = parse(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type(), c.kind);
  }
}

TEST(JsonParse, GivesNoneForTextThatIsNotJson) {
  for (const auto* text : {"", " ", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "{\"a\":1}x", "'a'", "\"\x01\"",
                           "[\"\\ud800\"]", "1e400", "NaN", "\"\\x\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST(JsonParse, CapsNestingDepth) {
  EXPECT_TRUE(parse(nested(max_depth, "[", "]")));
  EXPECT_FALSE(parse(nested(max_depth + 1, "[", "]")));
  EXPECT_TRUE(parse("[" + nested(max_depth - 1, "{\"a\":", "}", "1") + "]"));
  EXPECT_FALSE(parse("[" + nested(max_depth, "{\"a\":", "}", "1") + "]"));
  // Depth comes back down after a closed container.
  EXPECT_TRUE(parse("[" + nested(max_depth - 1, "[", "]") + "," + nested(max_depth - 1, "[", "]") + "]"));
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonParse, AnObjectOfManyKeysKeepsOrderAndLastValues) {
  const std::size_t count = Limits{}.members;
  const auto value = parse(testing::object_of_keys(count, count));
  ASSERT_TRUE(value);
  const Json::object_t::Container& object = value->get_ref<const Json::object_t&>();
  ASSERT_EQ(object.size(), count);
  for (std::size_t i = 0; i < count; i += 997) {
    SCOPED_TRACE(i);
    EXPECT_EQ(object[i].first, "k" + std::to_string(i));
    EXPECT_EQ(object[i].second, -static_cast<std::int64_t>(i));
  }
}

TEST(JsonParse, RefusesTextBeyondTheDefaultLimits) {
  const Limits limits;
  EXPECT_TRUE(parse(testing::object_of_keys(limits.members)));
  EXPECT_FALSE(parse(testing::object_of_keys(limits.members + 1)));
  EXPECT_FALSE(parse("[" + testing::object_of_keys(limits.members + 1) + "]"));
  // The outer array is one of the values.
  EXPECT_TRUE(parse(testing::array_of_zeros(limits.values - 1)));
  EXPECT_FALSE(parse(testing::array_of_zeros(limits.values)));
}

TEST(JsonParse, CountsWhatTheLimitsCap) {
  struct Case {
    std::string_view text;
    bool within;
  };
  const Limits limits{.members = 3, .values = 6};
  for (const auto& c : std::initializer_list<Case>{
           {R"({"a":1,"b":2,"c":3})", true},
           {R"({"a":1,"b":2,"c":3,"d":4})", false},
           // A repeated key is one member, but each of its values counts.
           {R"({"a":1,"b":2,"a":3,"c":4})", true},
           {R"({"a":1,"a":2,"a":3,"a":4,"a":5,"a":6})", false},
           // Members are counted per object; containers are values too.
           {R"({"a":{"x":1,"y":2},"b":[3]})", true},
           {R"({"a":{"x":1,"y":2},"b":[3,4]})", false},
           {"[[[[[[]]]]]]", true},
           {"[[[[[[[]]]]]]]", false},
           {R"("text")", true},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text, limits).has_value(), c.within);
  }
}

TEST(JsonParse, RepairsInvalidUtf8BeforeParsing) {
  const auto value = parse("{\"n\xFFme\": \"a\xC3\x28z\"}");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), "{\"n\xEF\xBF\xBDme\":\"a\xEF\xBF\xBD(z\"}");
}

}  // namespace
}  // namespace kest::json
