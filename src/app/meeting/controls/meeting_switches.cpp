/*
 * Answers the controls' yes-or-no questions by exact text comparison and by lookups that go
 * through one helper, which yields null for whatever is not there, so callers need not check the
 * state first.
 */
#include "app/meeting/controls/meeting_switches.hpp"

namespace kest::meeting {
namespace {

const api::Json* member(const api::Json& state, std::string_view key) {
  if (!state.is_object()) return nullptr;
  const auto found = state.find(key);
  return found == state.end() ? nullptr : &*found;
}

}  // namespace

bool is_host_or_cohost(std::string_view role) { return role == "host" || role == "cohost"; }

bool is_host(std::string_view role) { return role == "host"; }

bool switch_is(const api::Json& state, std::string_view key, bool value) {
  const api::Json* found = member(state, key);
  // An unset switch gives false for either value, so asking for false is not the negation of
  // asking for true.
  return found && found->is_boolean() && found->get<bool>() == value;
}

bool switch_or(const api::Json& state, std::string_view key, bool fallback) {
  const api::Json* found = member(state, key);
  return found && found->is_boolean() ? found->get<bool>() : fallback;
}

bool switch_is_text(const api::Json& state, std::string_view key, std::string_view value) {
  const api::Json* found = member(state, key);
  return found && found->is_string() && found->get_ref<const std::string&>() == value;
}

}  // namespace kest::meeting
