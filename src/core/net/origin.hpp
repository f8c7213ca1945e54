#pragma once
// The origin (scheme, host, port) of an address, for deciding whether the
// session's cookies may go with a request.

#include <optional>
#include <string>
#include <string_view>

namespace kest::net {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the scheme's default when the address names none
  bool operator==(const Origin&) const = default;
};

// None when `url` is not an absolute http or https address.
std::optional<Origin> origin_of(std::string_view url);

}  // namespace kest::net
