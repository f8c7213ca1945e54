#pragma once
// UTF-8 text as code points, repair of ill-formed UTF-8, and the Unicode
// White_Space property.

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

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart); none when `text` is already valid.
std::optional<std::string> repair_utf8(std::string_view text);

// `text` itself when it is valid UTF-8, else its repair: for text from
// outside (servers, peers, files) that must be shown or passed on.
std::string valid_utf8(std::string_view text);

bool is_white_space(char32_t c);

// The text without White_Space at either end.
std::u32string_view trim(std::u32string_view text);

}  // namespace kest::text
