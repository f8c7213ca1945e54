/*
 * Checks that peer_text removes direction controls, turns ill-formed bytes into U+FFFD and cuts
 * the result to 256 code points, or to the limit the caller gives.
 */
#include "core/text/peer_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kest::text {
namespace {

TEST(PeerText, DropsDirectionControlsRepairsAndCuts) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"Eve", "Eve"},
           {"\u202E" "evE", "evE"},  // right-to-left override: would read "Eve"
           {"a\u202Ab\u202Bc\u202Cd\u202De", "abcde"},
           {"\u2066x\u2067y\u2068z\u2069", "xyz"},
           {"\u200Eleft\u200F\u061C", "left"},
           {"\u00e9\u05d0\u05d1", "\u00e9\u05d0\u05d1"},  // letters of either direction stay
           {"bad \xff", "bad \xEF\xBF\xBD"},
           {std::string(300, 'x'), std::string(256, 'x')},
           {std::string(1'000'000, 'n'), std::string(256, 'n')},
       }) {
    // Cut to 40 bytes because one row is a million bytes long.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(peer_text(c.text), c.shown);
  }
}

TEST(PeerText, CutsWholeCodePoints) {
  std::string emoji;
  for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string shown = peer_text(emoji);
  // Each emoji takes 4 bytes, so 256 of the 300 make 1024 bytes; a limit counted in bytes would
  // leave only 64 of them.
  EXPECT_EQ(shown.size(), 256u * 4);
  EXPECT_EQ(shown, emoji.substr(0, 256 * 4));
  EXPECT_EQ(peer_text("abcdef", 3), "abc");
}

}  // namespace
}  // namespace kest::text
