#pragma once
// The questions the controls ask of the live meeting state: roles (only the
// exact texts "host" and "cohost" count) and the switches of its state
// object, where a missing object, a missing key and a value of another JSON
// type all count as "not set".

#include <string_view>

#include "core/api/record_reader.hpp"

namespace kest::meeting {

bool is_host_or_cohost(std::string_view role);
bool is_host(std::string_view role);

// `state` is the state object, or null when the meeting has none.
// The switch holds the JSON boolean `value`.
bool switch_is(const api::Json& state, std::string_view key, bool value);
// The switch as a boolean, `fallback` when it holds no boolean.
bool switch_or(const api::Json& state, std::string_view key, bool fallback);
// The switch holds exactly the text `value`.
bool switch_is_text(const api::Json& state, std::string_view key, std::string_view value);

}  // namespace kest::meeting
