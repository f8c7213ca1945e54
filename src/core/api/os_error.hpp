#pragma once

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace kest::api {

// The system's text of an error number, as the user sees it:
// "No such file or directory (os error 2)".
inline std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace kest::api
