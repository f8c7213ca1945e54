/*
 * Measures, repairs, decodes and encodes UTF-8, with no state kept between calls. Two separate
 * readers carry the work: one measures a sequence for validation and repair, the other turns it
 * into a code point for the two decoders. Both accept the same sequences but step over bad bytes
 * differently. The truncated pair E2 82 becomes one U+FFFD when repaired and two when decoded
 * lossily.
 */
#include "core/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kest::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s` (Unicode
// table 3-7); otherwise the negated length of its maximal ill-formed
// subpart, which is replaced as one U+FFFD.
int sequence_length(const unsigned char* s, std::size_t available) {
  // Reads the lead byte before looking at `available`, so callers must pass at least one byte.
  const unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  int length;
  // Only the second byte has a narrower range after some leads. That shuts out overlong forms (E0,
  // F0), surrogates (ED) and values past U+10FFFF (F4): ED A0 80 would be U+D800, but A0 is above
  // 9F, so the result is -1.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // `i` bytes were good so far, and they form the subpart to replace. E2 82 41 fails at i = 2
    // and gives -2, so 41 is read afresh as a letter.
    if (static_cast<std::size_t>(i) >= available) return -i;
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (s[i] < lo || s[i] > hi) return -i;
  }
  return length;
}

// Offset of the first byte that starts an ill-formed sequence, or the size.
std::size_t first_invalid(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // Copied rather than cast because `s + i` may be unaligned. The mask tests the top bit of
      // each byte, so byte order does not matter.
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const int length = sequence_length(s + i, n - i);
    if (length < 0) return i;
    i += static_cast<std::size_t>(length);
  }
  return n;
}

// Reads one code point at `i`; none for an ill-formed sequence, after which
// `i` has moved past its first byte.
std::optional<char32_t> next(std::string_view bytes, std::size_t& i) {
  const auto c = static_cast<unsigned char>(bytes[i++]);
  if (c < 0x80) return c;
  const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0) return std::nullopt;
  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. E2 82 AC
  // starts as 2, becomes 0x82 and ends as 0x20AC.
  char32_t code = c & (0x7F >> length);
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (i + k - 1 >= bytes.size()) return std::nullopt;
    const auto more = static_cast<unsigned char>(bytes[i + k - 1]);
    if ((more & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (more & 0x3F);
  }
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The bit patterns alone would let overlong forms through: C0 80 decodes to 0, below the 0x80
  // that a two-byte sequence must reach.
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  // Continuation bytes are skipped only on success; after a failure they are read again as
  // possible leads.
  i += length - 1;
  return code;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::optional<char32_t> c = next(bytes, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) out.push_back(next(bytes, i).value_or(U'\uFFFD'));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result points into the caller's storage, which must outlive it. Text made only of white
// space gives an empty view.
std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> repair_utf8(std::string_view text) {
  std::size_t bad = first_invalid(text);
  // Empty text also ends here, as its size and the offset are both 0.
  if (bad == text.size()) return std::nullopt;
  std::string repaired;
  repaired.reserve(text.size() + 16);
  std::size_t done = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (bad < text.size()) {
    repaired.append(text.substr(done, bad - done));
    repaired.append(replacement);
    // `bad` is at an ill-formed sequence here, so the length is negative and `done` moves on by at
    // least one byte, which lets the loop end.
    done = bad + static_cast<std::size_t>(-sequence_length(s + bad, text.size() - bad));
    // first_invalid counts from the start of the view it is given, hence the added `done`. When
    // the rest is valid this equals the full size and the loop stops.
    bad = done + first_invalid(text.substr(done));
  }
  repaired.append(text.substr(done));
  return repaired;
}

std::string valid_utf8(std::string_view text) {
  if (auto repaired = repair_utf8(text)) return std::move(*repaired);
  return std::string(text);
}

}  // namespace kest::text
