/*
 * Checks both ways to get well-formed UTF-8: repair_utf8 gives a repaired copy only when something
 * was wrong, while valid_utf8 gives a text in either case.
 */
#include "core/text/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kest::text {
namespace {

TEST(Utf8Repair, ReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string repaired;
  };
  // The number of replacements follows the longest valid start: E2 82 begins a three-byte sequence
  // and becomes one U+FFFD, while in ED A0 80 the A0 may not follow ED, so each of the three bytes
  // is replaced by itself.
  for (const auto& c : std::initializer_list<Case>{
           {"a\x80z", "a" + r + "z"},
           {"\xC0\xAF", r + r},                  // overlong lead byte
           {"\xE2\x82", r},                      // truncated at the end
           {"\xE2\x82x", r + "x"},               // truncated before ASCII
           {"\xED\xA0\x80", r + r + r},          // a surrogate
           {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
           {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
           {"\xFF\xFE", r + r},
           {"0123456789abcdef\x80"
            "0123456789",
            "0123456789abcdef" + r + "0123456789"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repair_utf8(c.text), c.repaired);
  }
}

TEST(Utf8Repair, LeavesValidTextAlone) {
  // Includes the edges of the valid range: F4 8F BF BF is U+10FFFF, the last code point, and ED 9F
  // BF is U+D7FF, the last before the surrogates.
  for (const auto* text : {"", "plain ascii, long enough to span words", "é", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                           "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "mixed \xC3\xA9 and \xF0\x9F\x98\x80 text"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(repair_utf8(text));
  }
}

TEST(Utf8Repair, ValidUtf8KeepsValidTextAndRepairsTheRest) {
  EXPECT_EQ(valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(valid_utf8("caf\xC3"), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kest::text
