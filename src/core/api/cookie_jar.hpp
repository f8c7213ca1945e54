#pragma once
// The session's cookies: name to value, nothing else of a cookie kept.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kest::api {

// Ordered by the names' bytes (std::string compares as unsigned bytes).
using CookieJar = std::map<std::string, std::string>;

// "a=1; b=2" in the jar's order; none for an empty jar.
std::optional<std::string> cookie_header(const CookieJar& jar);

// Takes one Set-Cookie header's text into the jar: sets, replaces or (for an
// empty value or an expiry in the past) removes one cookie. Text it cannot
// understand changes nothing.
void store_cookie(CookieJar& jar, std::string_view set_cookie);

}  // namespace kest::api
