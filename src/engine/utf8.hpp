#pragma once
// Text from peers is not trusted to be UTF-8: it is repaired before use.

#include <string>
#include <string_view>

namespace kest::engine {

// Returns the text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace kest::engine
