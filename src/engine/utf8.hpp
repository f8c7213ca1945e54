#pragma once
// Text from peers is not trusted to be UTF-8: it is repaired before use.

#include <string>
#include <string_view>

#include "core/text/utf8.hpp"

namespace kest::engine {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
inline std::string repair_utf8(std::string_view bytes) { return text::valid_utf8(bytes); }

}  // namespace kest::engine
