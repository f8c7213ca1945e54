/*
 * Checks valid_header_value against a table: tab, spaces and bytes from 0x80 up pass, while NUL,
 * CR, LF, 0x1F and 0x7F make a value invalid.
 */
#include "core/net/header_value.hpp"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace kest::net {
namespace {

TEST(HeaderValue, RefusesControlBytesOnly) {
  struct Case {
    // A std::string, so that the row with a NUL in the middle keeps all 3 bytes.
    std::string value;
    bool valid;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", true},
           {"abc-123_XYZ", true},
           {"a\tb", true},
           {"caf\xC3\xA9 \x80\xFF", true},
           {" padded ", true},
           {"a\nb", false},
           {"a\rb", false},
           {std::string("a\0b", 3), false},
           {"\x1F", false},
           {"\x7F", false},
       }) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(valid_header_value(c.value), c.valid);
  }
}

}  // namespace
}  // namespace kest::net
