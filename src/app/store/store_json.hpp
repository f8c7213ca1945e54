#pragma once
// The text of accounts.json: the exact writer and the decoder, which is
// lenient about missing and unknown members and strict about everything else.

#include <optional>
#include <string>
#include <string_view>

#include "app/store/saved.hpp"

namespace kest::store {

// Two-space indented JSON, members in record order, no final newline; cookies
// are never written.
std::string encode(const Saved& saved);

// None when the text breaks any rule: syntax, a wrong type, a repeated known
// member, a record array that is too long, anything around the one value.
std::optional<Saved> decode(std::string_view text);

}  // namespace kest::store
