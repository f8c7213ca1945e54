/*
 * Pins down the store's JSON text in both directions: the exact bytes encode writes for a Saved
 * record, and which texts decode takes or refuses. Cookies go one way only: encode leaves each
 * server's jar out, yet decode still reads a "jar" member. A round trip therefore gives back an
 * equal record only once the jars are emptied. Refusal shows as nullopt, never as a partly filled
 * record.
 */
#include "app/store/store_json.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kest::store {
namespace {

using namespace std::literals;

// Two-space indent, members in record order and no line break at the end. A new or renamed field
// changes this text and the two counts checked below.
constexpr std::string_view default_text =
    "{\n"
    "  \"servers\": [],\n"
    "  \"current\": null,\n"
    "  \"guest_name\": \"\",\n"
    "  \"prefs\": {\n"
    "    \"camera\": null,\n"
    "    \"microphone\": null,\n"
    "    \"speaker\": null,\n"
    "    \"join_muted\": false,\n"
    "    \"join_video_off\": false,\n"
    "    \"mirror\": true,\n"
    "    \"hide_self\": false,\n"
    "    \"hide_no_video\": false\n"
    "  }\n"
    "}";

TEST(StoreText, DefaultRecordIsWrittenExactly) {
  const std::string text = encode(Saved{});
  EXPECT_EQ(text, default_text);
  EXPECT_EQ(text.size(), 266u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
}

TEST(StoreText, ServersAndPrefsInRecordOrderWithoutCookies) {
  Saved saved;
  // The only server with a cookie; no trace of it may appear in the expected text.
  saved.servers.push_back({"https://a.example", "A", "me@a", "Me", {{"sid", "secret-cookie"}}});
  // Empty strings are written as "", unlike an unset device or current server, which is written as
  // null.
  saved.servers.push_back({"http://b:8080", "", "", "", {}});
  saved.current = "https://a.example";
  saved.prefs.camera = "cam0";
  saved.prefs.join_muted = true;
  saved.prefs.mirror = false;
  EXPECT_EQ(encode(saved),
            "{\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"url\": \"https://a.example\",\n"
            "      \"name\": \"A\",\n"
            "      \"email\": \"me@a\",\n"
            "      \"display_name\": \"Me\"\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"http://b:8080\",\n"
            "      \"name\": \"\",\n"
            "      \"email\": \"\",\n"
            "      \"display_name\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"current\": \"https://a.example\",\n"
            "  \"guest_name\": \"\",\n"
            "  \"prefs\": {\n"
            "    \"camera\": \"cam0\",\n"
            "    \"microphone\": null,\n"
            "    \"speaker\": null,\n"
            "    \"join_muted\": true,\n"
            "    \"join_video_off\": false,\n"
            "    \"mirror\": false,\n"
            "    \"hide_self\": false,\n"
            "    \"hide_no_video\": false\n"
            "  }\n"
            "}");
}

TEST(StoreText, EscapesOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\tc\xC3\xA9", R"("a\"b\tc)"
                          "\xC3\xA9\""},
      {"back\\slash/solidus", R"("back\\slash/solidus")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001f\x7F\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [name, written] : cases) {
    Saved saved;
    saved.guest_name = name;
    const std::string text = encode(saved);
    // Key, comma and line break are part of the search, so a value with anything extra before or
    // after it cannot match.
    EXPECT_NE(text.find("\"guest_name\": " + written + ",\n"), std::string::npos) << written;
    const std::optional<Saved> back = decode(text);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(back->guest_name, name);
  }
}

TEST(StoreText, WrittenFileDecodesToTheSameRecordWithoutCookies) {
  Saved saved;
  saved.servers.push_back({"https://x", "X", "e", "D", {{"a", "1"}}});
  saved.servers.push_back({"https://x", "dup", "", "", {}});
  saved.current = "https://x";
  saved.guest_name = "Guest";
  // Each of the five flags is the opposite of its default, so one lost on the way would show.
  saved.prefs = {"c", "m", "s", true, true, false, true, true};
  std::optional<Saved> back = decode(encode(saved));
  ASSERT_TRUE(back);
  saved.servers[0].jar.clear();
  EXPECT_EQ(*back, saved);
}

Saved with_server(SavedServer server) {
  Saved saved;
  saved.servers.push_back(std::move(server));
  return saved;
}

TEST(StoreText, DecoderAcceptsAndRefuses) {
  Saved guest;
  guest.guest_name = "g";
  // Also the result of the array forms below, where position stands for the name: the sixth item
  // of prefs is mirror, and flags left off the end keep their defaults. One item too many refuses
  // the text.
  Saved camera_and_current;
  camera_and_current.current = "c";
  camera_and_current.prefs.mirror = false;
  // Missing members keep their defaults and unknown ones are skipped, even when repeated. Names
  // match by exact case, so "Servers" is unknown. A known member given twice refuses the whole
  // text, but a cookie name given twice keeps the last value, here "3" for b.
  const std::pair<std::string_view, std::optional<Saved>> cases[] = {
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"null", std::nullopt},
      {"1", std::nullopt},
      {"\"x\"", std::nullopt},
      {"{}", Saved{}},
      {"[]", Saved{}},
      {" \n{}\t\r\n", Saved{}},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{}\f", std::nullopt},
      {"{} x", std::nullopt},
      {"{}{}", std::nullopt},
      {"{} // note", std::nullopt},
      {R"({"servers": [],})", std::nullopt},
      {R"({"Servers": [{"url": "x"}]})", Saved{}},
      {R"({"extra": {"a": [1, {"b": [null, true, 2.5, "s"]}], "c": {}}, "extra": 3})", Saved{}},
      {R"({"current": 5})", std::nullopt},
      {R"({"current": null, "guest_name": "g"})", guest},
      {R"({"guest_name": null})", std::nullopt},
      {R"({"guest_name": 1})", std::nullopt},
      {R"({"servers": null})", std::nullopt},
      {R"({"servers": {}})", std::nullopt},
      {R"({"servers": [1]})", std::nullopt},
      {R"({"servers": [null]})", std::nullopt},
      {R"({"prefs": null})", std::nullopt},
      {R"({"prefs": {"mirror": null}})", std::nullopt},
      {R"({"prefs": {"mirror": "false"}})", std::nullopt},
      {R"({"prefs": {"join_muted": 1}})", std::nullopt},
      {R"({"prefs": {"camera": 0}})", std::nullopt},
      {R"({"prefs": {"camera": null, "speaker": null}})", Saved{}},
      {R"({"prefs": {}, "prefs": {}})", std::nullopt},
      {R"({"prefs": {"mirror": true, "mirror": true}})", std::nullopt},
      {R"({"current": "c", "prefs": [null, null, null, false, false, false]})", camera_and_current},
      {R"([[], "c", "", [null, null, null, false, false, false, false, false]])", camera_and_current},
      {R"([[], null, "", {}, 1])", std::nullopt},
      {R"({"prefs": [null, null, null, false, false, false, false, false, false]})", std::nullopt},
      {R"({"servers": [{"url": "u"}]})", with_server({"u", "", "", "", {}})},
      {R"({"servers": [{"URL": "u", "other": null}]})", with_server({})},
      {R"({"servers": [["u", "n"]]})", with_server({"u", "n", "", "", {}})},
      {R"({"servers": [["u", "n", "e", "d", {"k": "v"}]]})", with_server({"u", "n", "e", "d", {{"k", "v"}}})},
      {R"({"servers": [["u", "n", "e", "d", {}, "x"]]})", std::nullopt},
      {R"({"servers": [{"url": "u", "url": "v"}]})", std::nullopt},
      {R"({"servers": [{"url": null}]})", std::nullopt},
      {R"({"servers": [{"url": "u", "jar": {"b": "2", "a": "1", "b": "3"}}]})",
       with_server({"u", "", "", "", {{"a", "1"}, {"b", "3"}}})},
      {R"({"servers": [{"jar": {"a": 1}}]})", std::nullopt},
      {R"({"servers": [{"jar": ["a"]}]})", std::nullopt},
      {R"({"servers": [{"jar": null}]})", std::nullopt},
      {R"({"servers": [{"url": "u"}, {"url": 1}]})", std::nullopt},
      {R"({"guest_name": "\u00e9\ud83d\ude00"})",
       [] {
         Saved s;
         s.guest_name = "\xC3\xA9\xF0\x9F\x98\x80";
         return s;
       }()},
      {R"({"guest_name": "\ud800"})", std::nullopt},
      {"{\"guest_name\": \"a\tb\"}", std::nullopt},
      {"{\"guest_name\": \"\xC3\"}", std::nullopt},
      {"{\"guest_name\": \"\xED\xA0\x80\"}", std::nullopt},
      {"{\"x\": 1}\0"sv, std::nullopt},
      {"[1]", std::nullopt},
  };
  // The texts are string_views with their own length, so the case ending in a zero byte reaches
  // decode whole; as a C string it would end early and look valid.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode(text), expected) << text;
  }
}

// The URL is not a unique key: both entries stay, in file order.
TEST(StoreText, RepeatedUrlsAreAllKept) {
  const std::optional<Saved> saved = decode(R"({"servers": [{"url": "u", "name": "1"}, {"url": "u", "name": "2"}]})");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->servers.size(), 2u);
  EXPECT_EQ(saved->servers[1].name, "2");
}

}  // namespace
}  // namespace kest::store
