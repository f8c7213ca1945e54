#pragma once
// ASCII case rules for protocol names (codecs, tokens), which ignore case
// only in their ASCII letters.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kest::text {

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace kest::text
