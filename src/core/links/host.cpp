/*
 * Turns the host part of a URL into its serialised text, or into none when it is refused. Three
 * routes are tried in order: bracketed input is parsed as IPv6 and written back in short form, an
 * opaque host is checked and percent-encoded, and the rest is percent-decoded, converted to ASCII
 * through ICU and checked again. A converted name whose last label reads as a number must then
 * parse as IPv4, so it ends as four decimal parts or is refused. Nothing is kept between calls
 * except the ICU handle.
 */
#include "core/links/host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "core/links/percent.hpp"
#include "core/text/utf8.hpp"

namespace kest::links {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful once is_ascii_hex has accepted `c`. Setting bit 0x20 folds upper case to lower,
// so 'F' becomes 'f' and gives 15.
unsigned hex_value(char32_t c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused because decoding runs once: "%2541" has become "%41" by now, and its "%" is still
// there.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
  constexpr char32_t end = 0xFFFFFFFF;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Holds the index of the piece that follows the "::". The piece stepped over stays zero, so
    // "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != end) {
    // Keeps `piece` a valid index for the writes below. Eight pieces with text still left is too
    // long an address.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were just read as hex, so go back and read them again as decimal.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != end) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          // A leading zero is refused: after "0" a further digit fails, so "0" passes and "01"
          // does not. Checking the limit at each digit also keeps the number from overflowing.
          if (!part)
            part = number;
          else if (*part == 0)
            return std::nullopt;
          else
            part = *part * 10 + number;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one 16-bit piece: 192 then 168 gives 0xC0A8. `piece` moves on
        // after the second and fourth parts.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" must be followed by something, so "1:" is refused. In "1::" the second colon
      // is still there and is handled by the next turn of the loop.
      if (at(p) == end) return std::nullopt;
    } else if (at(p) != end) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2", address[0]
  // is 1, address[2] is 2, `piece` is 3 and `compress` is 2, so one swap puts the 2 in address[7].
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<int> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    int run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run > 0 ? run : 1;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // Past the first piece, the piece before has already written one ":", so one more completes
      // the "::". The index then skips the run, less the one the loop adds: 1 and 2 around six
      // zeros give "1::2".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with
// "0x". Values past 2^32 are clamped, which still fails the range checks.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const auto u = static_cast<char32_t>(static_cast<unsigned char>(c));
    const bool digit = radix == 16 ? is_ascii_hex(u) : (u >= '0' && u < '0' + radix);
    if (!digit) return std::nullopt;
    // The cap keeps long input from overflowing 64 bits, and 2^33 is still above the largest limit
    // parse_ipv4 allows, 2^32. "0x" with no digits after it gives 0.
    value = std::min<std::uint64_t>(value * radix + hex_value(u), std::uint64_t{1} << 33);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the others leave: with two parts its limit is 2^24. "127.1"
  // is therefore 127 << 24 plus 1, or 127.0.0.1.
  if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// ---- domains

// UTS #46 ToASCII with the URL Standard's settings: no hyphen checks, no DNS
// length checks, no STD3 rules, non-transitional, bidi and joiner checks on.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by all later ones. If opening fails, the null result is
  // kept too, and every call returns none.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports the length it needs, so the second attempt runs with a buffer of exactly that
    // size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Mapping can remove every character, so an empty result has to be refused here as well.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length == 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) {
    for (const char32_t c : input) {
      if (is_forbidden_host(c)) return std::nullopt;
    }
    // An empty opaque host is accepted and gives an empty string. "%" is not in the C0Control set,
    // so escapes already present stay as they are.
    std::string out;
    for (const char32_t c : input) percent_encode(c, PercentSet::C0Control, out);
    return out;
  }
  const std::string domain = text::encode_utf8(text::decode_utf8_lossy(percent_decode(text::encode_utf8(input))));
  const std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Has to follow decoding and mapping, since both can produce forbidden characters: "a%2Fb"
  // arrives here as "a/b" and is refused.
  for (const char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace kest::links
