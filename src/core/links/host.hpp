#pragma once
// Host parsing and serialisation as the WHATWG URL Standard defines them:
// domains through UTS #46 (ICU), IPv4 in its loose forms, IPv6 in brackets.

#include <optional>
#include <string>
#include <string_view>

namespace kest::links {

// The serialised host of `input` (the host part of a URL, as code points);
// none when it is not a valid host. `opaque` is for schemes that are not
// special, whose hosts are kept as written (percent-encoded).
std::optional<std::string> parse_host(std::u32string_view input, bool opaque);

}  // namespace kest::links
