#pragma once
// ASCII case rules for protocol names (codecs, tokens) and the program's own
// English texts, which change case only in their ASCII letters.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace kest::text {

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

inline std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace kest::text
