#pragma once
// Reading the server's JSON answers into typed records. Reading is strict:
// keys match exactly, nothing is converted, integers must fit their type, and
// a record may come as an object or as an array of its fields in order.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest::api {

using Json = nlohmann::ordered_json;

// Why a value did not read. Only for tests and debugging: callers turn every
// failure into ApiError::WrongServer and never show or log the cause.
struct ReadFailure {
  std::string cause;
};

// Reads `value` (consumed: strings, lists and nested values are moved into
// the result) as R. R is any record of records.hpp, or one of the answer
// shapes read as a whole: std::vector<Waiting> (the waiting list) and
// std::optional<Me> (null gives none).
template <class R>
std::expected<R, ReadFailure> read_record(Json&& value);

// The value under `key` when `answer` is an object holding that key, moved
// out; null otherwise. For answers that carry their record under one key
// ("waiting", "message", "meeting", "me").
Json take_member(Json& answer, std::string_view key);

}  // namespace kest::api
