#pragma once
// A parser of absolute URLs after the WHATWG URL Standard (the rules browsers
// follow), reduced to what the program reads of a URL. RFC 3986 parsers give
// other answers on typed addresses (surplus slashes, "\", loose IPv4 forms,
// default ports, international names).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kest::links {

struct Url {
  std::string scheme;                 // lower case
  std::optional<std::string> host;    // serialised; none for a URL without one
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // percent-encoded, as the pathname: "/a/b" (or an opaque path)
  std::optional<std::string> query;   // percent-encoded, without the "?"
};

// None when `text` (UTF-8) is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

}  // namespace kest::links
