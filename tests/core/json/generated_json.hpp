#pragma once
// Large JSON texts, generated for the parser's tests and benchmark.

#include <cstddef>
#include <string>

namespace kest::json::testing {

// {"k0":0,"k1":1,...} with `count` keys, then the first `repeats` of them
// again with their values negated.
inline std::string object_of_keys(std::size_t count, std::size_t repeats = 0) {
  std::string text = "{";
  for (std::size_t i = 0; i < count + repeats; ++i) {
    const bool repeated = i >= count;
    const std::string key = std::to_string(repeated ? i - count : i);
    text += (i ? ",\"k" : "\"k") + key + "\":" + (repeated ? "-" : "") + key;
  }
  return text + "}";
}

// [0,0,...] with `count` zeros.
inline std::string array_of_zeros(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
  return text + "]";
}

}  // namespace kest::json::testing
