#pragma once
// The strict reading that in-call JSON texts share: one object, its text
// repaired to valid UTF-8 first, nesting capped, nothing but blanks after it,
// and the keys of the object itself counted so that a repeated field can be
// refused (the general reader keeps only a repeated key's last value).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest::call {

struct StrictObject {
  nlohmann::ordered_json object;                        // a repeated key holds its last value
  std::map<std::string, int, std::less<>> occurrences;  // of each key of the object itself

  // The member `key` when it occurs exactly once; none when absent; the
  // error when it occurs twice or more.
  enum class Presence { Absent, Once, Repeated };
  Presence presence(std::string_view key) const;
};

// None when `text` is not one JSON object.
std::optional<StrictObject> read_strict_object(std::string_view text);

}  // namespace kest::call
