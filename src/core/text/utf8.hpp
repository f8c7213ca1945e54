#pragma once
// UTF-8 text as code points, and the Unicode White_Space property.

#include <optional>
#include <string>
#include <string_view>

namespace kest::text {

// The code points of well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF); none otherwise.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Like decode_utf8, but each ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view text);

bool is_white_space(char32_t c);

// The text without White_Space at either end.
std::u32string_view trim(std::u32string_view text);

}  // namespace kest::text
