#pragma once
// The text of accounts.json: the exact writer and the decoder, which is
// lenient about missing and unknown members and strict about everything else.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/saved.hpp"

namespace kest::store {

// Two-space indented JSON, members in record order, no final newline. No
// cookie is written except, as "jar" after a server's other members, the
// `kept_jars` of an older file that the credential store has not taken yet.
std::string encode(const Saved& saved, const std::map<std::string, Jar>& kept_jars = {});

// None when the text breaks any rule: syntax, a wrong type, a repeated known
// member, a record array that is too long, anything around the one value.
std::optional<Saved> decode(std::string_view text);

}  // namespace kest::store
