#pragma once
// Parsing text from outside (server answers, peers' messages) into JSON.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest::json {

// Deepest nesting of arrays and objects that still counts as JSON.
inline constexpr int max_depth = 128;

// Parses `text` into a value whose objects keep the keys in text order (a
// repeated key keeps its first position and its last value). Bytes that are
// not valid UTF-8 are replaced by U+FFFD first. None when the text is not
// JSON or nests deeper than max_depth. Never throws a parse error.
std::optional<nlohmann::ordered_json> parse(std::string_view text);

}  // namespace kest::json
