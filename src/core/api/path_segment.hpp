#pragma once
// Values placed into request paths (meeting codes, tab words) are checked
// before anything is sent, so that no outside text can change the path.

#include <string_view>

#include "core/api/api_error.hpp"

namespace kest::api {

// One or more of A-Z a-z 0-9 _ -.
constexpr bool valid_path_segment(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The error of a request refused for such a value; nothing was sent.
inline ApiError invalid_segment_error() { return ApiError::Server{0, "That meeting ID isn't valid."}; }

}  // namespace kest::api
