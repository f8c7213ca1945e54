/*
 * Reads loosely typed meeting state and treats missing or wrongly typed values as absent instead
 * of letting the JSON library throw.
 */
#include "app/meeting/stage/selection.hpp"

namespace kest::meeting {

std::vector<std::string> spotlight(const nlohmann::json& state) {
  std::vector<std::string> out;
  if (!state.is_object()) return out;
  const auto found = state.find("spotlight");
  if (found == state.end() || !found->is_array()) return out;
  // Other elements are skipped: ["a", 3, "b"] gives "a" and "b".
  for (const nlohmann::json& element : *found)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

bool state_flag(const nlohmann::json& state, const char* name) {
  if (!state.is_object()) return false;
  const auto found = state.find(name);
  // The type test must come before `get<bool>`, which throws for other types.
  return found != state.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace kest::meeting
