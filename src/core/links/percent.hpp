#pragma once
// Percent-encoding as the WHATWG URL Standard defines it.

#include <string>
#include <string_view>

namespace kest::links {

enum class PercentSet { C0Control, Query, SpecialQuery, Path };

// Appends `c` to `out`, as its UTF-8 bytes in %XX form when the set holds it.
void percent_encode(char32_t c, PercentSet set, std::string& out);

// `text` with every byte but the unreserved ones (letters, digits, "-", ".",
// "_", "~") in %XX form: safe as one query name or value whatever it holds.
std::string percent_encode_component(std::string_view text);

// Bytes with every "%" and two hex digits replaced by that byte; other "%"
// are kept.
std::string percent_decode(std::string_view text);

}  // namespace kest::links
