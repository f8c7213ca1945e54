#pragma once
// Texts a participant chooses for others to read (a name, a role word, a
// film's title), made safe to show as they arrive: valid UTF-8, no
// direction controls that would make one text read as another ("evE"
// written right to left over "Eve"), and cut to a length that a list row or
// a tile can show, so that a megabyte-long name costs no more than a short
// one to lay out.

#include <cstddef>
#include <string>
#include <string_view>

namespace kest::text {

// Longer than any row or tile can show.
inline constexpr std::size_t peer_text_limit = 256;

// `text` repaired, without U+061C, U+200E, U+200F, U+202A–U+202E and
// U+2066–U+2069, and cut after `limit` code points.
std::string peer_text(std::string_view text, std::size_t limit = peer_text_limit);

}  // namespace kest::text
