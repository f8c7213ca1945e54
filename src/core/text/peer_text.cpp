#include "core/text/peer_text.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace kest::text {
namespace {

bool direction_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string peer_text(std::string_view text, std::size_t limit) {
  // Only the start of a long text is read: a code point takes at most four
  // bytes, and a cut inside one is repaired.
  const std::size_t read = limit * 4 + 4 < text.size() ? limit * 4 + 4 : text.size();
  const std::u32string decoded = decode_utf8_lossy(text.substr(0, read));
  std::u32string kept;
  kept.reserve(std::min(decoded.size(), limit));
  for (const char32_t c : decoded) {
    if (kept.size() == limit) break;
    if (!direction_control(c)) kept.push_back(c);
  }
  return encode_utf8(kept);
}

}  // namespace kest::text
