/*
 * Converts between raw text and its %XX form. Encoding a code point depends on the chosen set,
 * encoding a component works byte by byte with one fixed list of plain characters, and decoding
 * undoes either form.
 */
#include "core/links/percent.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace kest::links {
namespace {

// The sets build on each other: C0Control is the base, Query adds the characters tested next, and
// SpecialQuery and Path each extend Query. "%" is in none of them, so existing escapes are not
// encoded twice.
bool in_set(char32_t c, PercentSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  if (set == PercentSet::C0Control) return false;
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  switch (set) {
    case PercentSet::SpecialQuery:
      return c == '\'';
    case PercentSet::Path:
      return c == '?' || c == '`' || c == '{' || c == '}';
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void percent_encode(char32_t c, PercentSet set, std::string& out) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // One code point can give several escapes: U+00E9 becomes "%C3%A9".
  for (const char byte : text::encode_utf8(std::u32string_view(&c, 1))) {
    out += fmt::format("%{:02X}", static_cast<unsigned char>(byte));
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound needs two characters after the "%", so a trailing "%4" is copied as it is. Output
    // is not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace kest::links
