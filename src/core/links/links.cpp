/*
 * Reads typed text as a meeting link or a bare ID, and reduces server addresses to a base URL.
 * Text is trimmed first; "/j/" anywhere in it selects the link route, and anything else must pass
 * as a bare ID. The link route takes code and passcode from the parsed URL, then puts the same
 * text through the server route for the base URL.
 */
#include "core/links/links.hpp"

#include <algorithm>

#include "core/links/percent.hpp"
#include "core/links/url.hpp"
#include "core/text/utf8.hpp"

namespace kest::links {
namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The text without Unicode white space at either end; none when it is not UTF-8.
std::optional<std::string> trimmed(std::string_view text) {
  const std::optional<std::u32string> decoded = text::decode_utf8(text);
  if (!decoded) return std::nullopt;
  return text::encode_utf8(text::trim(*decoded));
}

// The URL to parse for a typed address: as it is when it names a scheme,
// otherwise with "https://" in front.
std::string with_scheme(const std::string& text) {
  // Without the prefix, "localhost:8080" would be parsed as a URL whose scheme is "localhost".
  return text.find("://") == std::string::npos ? "https://" + text : text;
}

// The first value named `name` of an application/x-www-form-urlencoded query.
std::string form_value(std::string_view query, std::string_view name) {
  const auto decode = [](std::string_view part) {
    // "+" is replaced before percent-decoding, so that an escaped plus survives: "a%2Bb+c" gives
    // "a+b c".
    std::string plus_as_space(part);
    std::ranges::replace(plus_as_space, '+', ' ');
    return text::encode_utf8(text::decode_utf8_lossy(percent_decode(plus_as_space)));
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (decode(pair.substr(0, eq)) != name) continue;
    // The first match ends the search even when it has no "=", in which case the value is empty.
    return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return {};
}

std::optional<MeetingLink> parse_link(const std::string& text) {
  const std::optional<Url> url = parse_url(with_scheme(text));
  // The path is split before decoding, so an escaped "%2F" does not start a new segment. Other
  // characters are dropped: "/j/123-456" gives "123456". With no "/" in the path, rfind returns
  // npos, and adding 1 wraps to 0, which takes the whole path.
  if (!url) return std::nullopt;
  // The digits of the last path segment, read after percent-decoding it.
  const std::string segment = percent_decode(url->path.substr(url->path.rfind('/') + 1));
  std::string code;
  std::ranges::copy_if(segment, std::back_inserter(code),
                       [](char c) { return is_digit(static_cast<unsigned char>(c)); });
  if (code.empty()) return std::nullopt;
  return MeetingLink{std::move(code), normalize_server(text), url->query ? form_value(*url->query, "pwd") : ""};
}

std::optional<MeetingLink> parse_bare_id(std::string_view text) {
  std::string code;
  for (const char c : text) {
    if (is_digit(static_cast<unsigned char>(c)))
      code.push_back(c);
    else if (c != ' ' && c != '-')
      return std::nullopt;
  }
  // Counts digits only, not the separators: "123 456-789" has exactly nine and passes.
  if (code.size() < 9) return std::nullopt;
  return MeetingLink{std::move(code), std::nullopt, ""};
}

}  // namespace

std::optional<MeetingLink> parse_meeting_link(std::string_view text) {
  const std::optional<std::string> t = trimmed(text);
  if (!t) return std::nullopt;
  return t->find("/j/") != std::string::npos ? parse_link(*t) : parse_bare_id(*t);
}

std::optional<std::string> normalize_server(std::string_view text) {
  const std::optional<std::string> t = trimmed(text);
  if (!t || t->empty()) return std::nullopt;
  const std::optional<Url> url = parse_url(with_scheme(*t));
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return std::nullopt;
  std::string base = url->scheme + "://" + *url->host;
  if (url->port) base += ":" + std::to_string(*url->port);
  return base;
}

}  // namespace kest::links
