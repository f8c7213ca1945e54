#pragma once
// Parsing text from outside (server answers, peers' messages) into JSON.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest::json {

// Deepest nesting of arrays and objects that still counts as JSON.
inline constexpr int max_depth = 128;

// What a text may hold before it stops counting as an answer. No real answer
// comes near the defaults; they keep a hostile one from taking the memory
// and the time that its 64 MiB would otherwise allow.
struct Limits {
  std::size_t members = 10'000;    // distinct keys of one object
  std::size_t values = 2'000'000;  // values of the whole text, each container
                                   // and each value of a repeated key included
};

// Parses `text` into a value whose objects keep the keys in text order (a
// repeated key keeps its first position and its last value), in time linear
// in the text. Bytes that are not valid UTF-8 are replaced by U+FFFD first.
// None when the text is not JSON, nests deeper than max_depth or goes beyond
// `limits`. Never throws a parse error.
std::optional<nlohmann::ordered_json> parse(std::string_view text, const Limits& limits = {});

}  // namespace kest::json
