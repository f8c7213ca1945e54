#pragma once
// The one rule on a display name the user types, shared by the sign-in
// page's account form and the join dialog: longer names are refused before
// anything is sent.

#include <cstddef>
#include <string>
#include <string_view>

namespace kest::ui {

inline constexpr std::size_t max_name_length = 100;

// Whether `name` is over `max_name_length` characters (code points).
bool name_too_long(std::string_view name);
// "That name is too long. Use at most 100 characters."
std::string name_too_long_text();

}  // namespace kest::ui
