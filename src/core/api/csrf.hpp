#pragma once
// The CSRF token travels back to the server in one request header on every
// POST, byte for byte as the server gave it.

#include <string_view>

namespace kest::api {

inline constexpr std::string_view csrf_header = "X-CSRF";

}  // namespace kest::api
