#pragma once
// Table-driven record tests: each case is a JSON text and either the failure
// cause it must give (a part of it) or nothing when it must read.

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/api/records.hpp"
#include "core/json/json.hpp"

namespace kest::api::testing {

inline Json json_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value) ADD_FAILURE() << "test text is not JSON: " << text;
  return value ? std::move(*value) : Json();
}

// `base` (a JSON object text) with `key` set to the JSON text `value`.
inline std::string with(std::string_view base, std::string_view key, std::string_view value) {
  Json object = json_of(base);
  object[std::string(key)] = json_of(value);
  return object.dump();
}

// `base` without `key`.
inline std::string without(std::string_view base, std::string_view key) {
  Json object = json_of(base);
  object.erase(std::string(key));
  return object.dump();
}

template <class R>
std::expected<R, ReadFailure> read_text(std::string_view text) {
  return read_record<R>(json_of(text));
}

struct Case {
  std::string label;
  std::string text;
  std::string failure;  // empty: the text must read
};

template <class R>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.text);
    const auto read = read_text<R>(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().cause;
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().cause, ::testing::HasSubstr(c.failure));
    }
  }
}

}  // namespace kest::api::testing
