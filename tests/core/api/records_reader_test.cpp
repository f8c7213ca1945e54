// The common reading rules, on a record that has one field of every type and
// presence.

#include "core/api/record_table.hpp"
#include "core/api/records_cases.hpp"

namespace kest::api {

namespace {

struct Inner {
  std::string a;
  bool b = false;
};

struct Probe {
  std::string s;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::uint16_t p = 0;
  bool b = false;
  std::optional<std::string> o;
  Json j;
  StringMap m;
  std::vector<std::int64_t> l;
  std::optional<Inner> r;
};

}  // namespace

template <>
inline constexpr auto fields<Inner> = std::tuple{
    field::required("a", &Inner::a),
    field::defaulted("b", &Inner::b),
};

template <>
inline constexpr auto fields<Probe> = std::tuple{
    field::required("s", &Probe::s),           field::required("i", &Probe::i),  field::defaulted("u", &Probe::u),
    field::defaulted("p", &Probe::p),          field::defaulted("b", &Probe::b), field::optional("o", &Probe::o),
    field::defaulted("j", &Probe::j),          field::defaulted("m", &Probe::m), field::defaulted("l", &Probe::l),
    field::optional_defaulted("r", &Probe::r),
};

namespace {

using namespace kest::api::testing;

constexpr std::string_view base = R"({"s": "x", "i": 1})";

TEST(RecordReader, AcceptsEachTypeOnlyInItsOwnKinds) {
  expect_cases<Probe>({
      {"string", with(base, "s", R"("")"), ""},
      {"string from number", with(base, "s", "5"), "expected a string, found an integer"},
      {"string null", with(base, "s", "null"), "found null"},
      {"i64 min", with(base, "i", "-9223372036854775808"), ""},
      {"i64 max", with(base, "i", "9223372036854775807"), ""},
      {"i64 above max", with(base, "i", "9223372036854775808"), "out of range"},
      {"i64 whole float", with(base, "i", "5.0"), "found a float"},
      {"i64 exponent", with(base, "i", "1e3"), "found a float"},
      {"i64 from string", with(base, "i", R"("5")"), "found a string"},
      {"i64 from boolean", with(base, "i", "true"), "found a boolean"},
      {"u64 max", with(base, "u", "18446744073709551615"), ""},
      {"u64 above i64", with(base, "u", "9223372036854775808"), ""},
      {"u64 negative", with(base, "u", "-1"), "out of range"},
      {"u64 float", with(base, "u", "1.5e9"), "found a float"},
      {"u16 max", with(base, "p", "65535"), ""},
      {"u16 above", with(base, "p", "65536"), "out of range"},
      {"u16 negative", with(base, "p", "-1"), "out of range"},
      {"u16 float", with(base, "p", "443.0"), "found a float"},
      {"boolean from 1", with(base, "b", "1"), "expected a boolean"},
      {"boolean from string", with(base, "b", R"("true")"), "expected a boolean"},
      {"defaulted null", with(base, "b", "null"), "`b`: expected a boolean, found null"},
      {"optional null", with(base, "o", "null"), ""},
      {"optional wrong kind", with(base, "o", "1"), "`o`"},
      {"json null", with(base, "j", "null"), ""},
      {"json array", with(base, "j", "[1, {}]"), ""},
      {"string map", with(base, "m", R"({"a": "1", "b": ""})"), ""},
      {"string map with number", with(base, "m", R"({"a": "1", "b": 2})"), "`m`: `b`: expected a string"},
      {"string map null", with(base, "m", "null"), "`m`"},
      {"list", with(base, "l", "[1, -2]"), ""},
      {"list null", with(base, "l", "null"), "`l`: expected a list, found null"},
      {"list object", with(base, "l", "{}"), "expected a list"},
      {"list bad element", with(base, "l", "[1, 2.5, 3]"), "`l`: element 1: expected a signed 64-bit integer"},
      {"record as object", with(base, "r", R"({"a": "z"})"), ""},
      {"record as array", with(base, "r", R"(["z", true])"), ""},
      {"record from string", with(base, "r", R"("z")"), "`r`: expected a record, found a string"},
      {"record missing key", with(base, "r", "{}"), "`r`: missing field `a`"},
  });
}

TEST(RecordReader, FillsAbsentFieldsAndSkipsUnknownKeys) {
  const auto probe = read_text<Probe>(R"({"zz": [1], "s": "x", "i": -4, "S": 1, "o ": 2})");
  ASSERT_TRUE(probe) << probe.error().cause;
  EXPECT_EQ(probe->s, "x");
  EXPECT_EQ(probe->i, -4);
  EXPECT_EQ(probe->u, 0u);
  EXPECT_EQ(probe->p, 0u);
  EXPECT_FALSE(probe->b);
  EXPECT_FALSE(probe->o);
  EXPECT_TRUE(probe->j.is_null());
  EXPECT_TRUE(probe->m.empty());
  EXPECT_TRUE(probe->l.empty());
  EXPECT_FALSE(probe->r);
}

TEST(RecordReader, ReadsEveryValueExactly) {
  const auto probe = read_text<Probe>(
      R"({"s": "é\u0000", "i": -9223372036854775808, "u": 18446744073709551615, "p": 65535, "b": true,
          "o": "yes", "j": {"z": 1, "a": [null, 2.0, "t"]}, "m": {"k": "v"}, "l": [3, 4],
          "r": {"a": "in", "b": true}})");
  ASSERT_TRUE(probe) << probe.error().cause;
  EXPECT_EQ(probe->s, std::string("é\0", 3));
  EXPECT_EQ(probe->i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(probe->u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(probe->p, 65535u);
  EXPECT_TRUE(probe->b);
  EXPECT_EQ(probe->o, "yes");
  EXPECT_EQ(probe->j.dump(), R"({"z":1,"a":[null,2.0,"t"]})");
  EXPECT_EQ(probe->m, (StringMap{{"k", "v"}}));
  EXPECT_EQ(probe->l, (std::vector<std::int64_t>{3, 4}));
  ASSERT_TRUE(probe->r);
  EXPECT_EQ(probe->r->a, "in");
  EXPECT_TRUE(probe->r->b);
}

TEST(RecordReader, ReportsTheFirstDeclaredMissingField) {
  expect_cases<Probe>({
      {"both missing, reversed order of keys", R"({"b": true})", "missing field `s`"},
      {"second missing", R"({"s": "x"})", "missing field `i`"},
      {"first missing", R"({"i": 1})", "missing field `s`"},
  });
}

TEST(RecordReader, StopsAtTheFirstBadValue) {
  const auto probe = read_text<Probe>(R"({"s": "x", "i": 1.5, "u": -1})");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().cause, "`i`: expected a signed 64-bit integer, found a float");
}

TEST(RecordReader, RefusesARepeatedKey) {
  // The parser holds each key once; an object built otherwise may not.
  Json value = json_of(base);
  value.get_ref<Json::object_t&>().std::vector<Json::object_t::value_type>::push_back({"s", "again"});
  const auto probe = read_record<Probe>(std::move(value));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().cause, "field `s` repeated");
}

TEST(RecordReader, ReadsTheArrayForm) {
  expect_cases<Probe>({
      {"up to the first field that is neither defaulted nor optional-defaulted", R"(["x", 1, 2, 3, true, null])", ""},
      {"all fields", R"(["x", 1, 2, 3, true, "o", {}, {}, [], ["a"]])", ""},
      {"optional without default left off", R"(["x", 1, 2, 3, true])", "array of 5 elements ends before field `o`"},
      {"required left off", R"(["x"])", "array of 1 elements ends before field `i`"},
      {"empty", "[]", "ends before field `s`"},
      {"too long", R"(["x", 1, 2, 3, true, "o", {}, {}, [], ["a"], 0])",
       "array of 11 elements for a record of 10 fields"},
      {"wrong kind by position", R"([1, "x"])", "`s`: expected a string"},
      {"null in a defaulted position", R"(["x", 1, null])", "`u`"},
  });
  const auto from_array = read_text<Probe>(R"(["x", 7, 8, 9, true, "o", [1], {"k": "v"}, [5], ["a", true]])");
  const auto from_object = read_text<Probe>(
      R"({"s": "x", "i": 7, "u": 8, "p": 9, "b": true, "o": "o", "j": [1], "m": {"k": "v"}, "l": [5], "r": {"a": "a", "b": true}})");
  ASSERT_TRUE(from_array) << from_array.error().cause;
  ASSERT_TRUE(from_object) << from_object.error().cause;
  EXPECT_EQ(from_array->s, from_object->s);
  EXPECT_EQ(from_array->i, from_object->i);
  EXPECT_EQ(from_array->u, from_object->u);
  EXPECT_EQ(from_array->p, from_object->p);
  EXPECT_EQ(from_array->o, from_object->o);
  EXPECT_EQ(from_array->j, from_object->j);
  EXPECT_EQ(from_array->m, from_object->m);
  EXPECT_EQ(from_array->l, from_object->l);
  EXPECT_EQ(from_array->r->a, from_object->r->a);
  EXPECT_EQ(from_array->r->b, from_object->r->b);
}

TEST(RecordReader, RefusesValuesThatAreNoRecord) {
  for (const auto* text : {"null", "true", "1", "-1", "1.5", R"("x")"}) {
    SCOPED_TRACE(text);
    const auto probe = read_text<Probe>(text);
    ASSERT_FALSE(probe);
    EXPECT_THAT(probe.error().cause, ::testing::StartsWith("expected a record"));
  }
}

TEST(RecordReader, MovesValuesInsteadOfCopying) {
  const std::string long_text(100, 'q');  // beyond any small-string buffer
  Json value = {{"s", long_text}, {"i", 1}, {"j", {{"k", long_text}}}, {"l", {1, 2}}};
  const char* text_bytes = value["s"].get_ref<std::string&>().data();
  const Json::object_t* nested = &value["j"].get_ref<Json::object_t&>();
  const auto probe = read_record<Probe>(std::move(value));
  ASSERT_TRUE(probe) << probe.error().cause;
  EXPECT_EQ(probe->s, long_text);
  EXPECT_EQ(probe->s.data(), text_bytes);
  EXPECT_EQ(&probe->j.get_ref<const Json::object_t&>(), nested);
}

TEST(RecordReader, TakesOneMemberOfAnAnswer) {
  Json answer = json_of(R"({"waiting": [1], "other": 2})");
  EXPECT_EQ(take_member(answer, "waiting"), json_of("[1]"));
  EXPECT_TRUE(take_member(answer, "missing").is_null());
  Json array = json_of(R"([{"waiting": 1}])");
  EXPECT_TRUE(take_member(array, "waiting").is_null());
}

}  // namespace
}  // namespace kest::api
