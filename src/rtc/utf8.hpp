#pragma once
#include <string>
#include <string_view>

namespace kest::rtc {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace kest::rtc
