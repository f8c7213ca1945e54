/*
 * Reads single JSON values into C++ ones; the header's templates for lists, optionals and records
 * end in these overloads. Each takes the value's kind as it stands and converts nothing: a
 * mismatch returns a ReadFailure. Strings and JSON values are moved out, so the source is spent
 * after a read. Failures gain their location on the way out, as each enclosing level puts its key
 * or index in front.
 */
#include "core/api/record_table.hpp"

#include <limits>

namespace kest::api {

// The key stays in the object with a moved-from value, so a member can be taken once. If a key
// occurs twice, the first one is used.
Json take_member(Json& answer, std::string_view key) {
  auto* object = answer.get_ptr<Json::object_t*>();
  if (!object) return nullptr;
  for (auto& [name, value] : *object) {
    if (name == key) return std::move(value);
  }
  return nullptr;
}

namespace detail {

std::unexpected<ReadFailure> fail(std::string cause) { return std::unexpected(ReadFailure{std::move(cause)}); }

// With key "name" and the cause "expected a string, found null" the result reads "`name`: expected
// a string, found null".
std::unexpected<ReadFailure> fail_in(std::string_view key, ReadFailure&& inner) {
  return fail("`" + std::string(key) + "`: " + inner.cause);
}

std::string_view kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a float";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a binary value";
  }
}

namespace {

std::unexpected<ReadFailure> wrong_kind(const Json& value, std::string_view expected) {
  return fail("expected " + std::string(expected) + ", found " + std::string(kind_name(value)));
}

// Any JSON integer as a 128-bit value, so that every range check is one
// comparison; none for every other kind, floats included.
std::optional<__int128> integer_of(const Json& value) {
  // Unsigned has to be tried first: the library's signed pointer also matches unsigned numbers,
  // and would show 18446744073709551615 as -1.
  if (const auto* u = value.get_ptr<const Json::number_unsigned_t*>()) return *u;
  if (const auto* i = value.get_ptr<const Json::number_integer_t*>()) return *i;
  return std::nullopt;
}

template <class Int>
Result read_integer(const Json& value, Int& out, std::string_view expected) {
  const auto integer = integer_of(value);
  if (!integer) return wrong_kind(value, expected);
  // The limits widen to 128 bits as well, so no sign is lost: for 16 unsigned bits, -1 falls below
  // 0 and 70000 lies above 65535, and both fail.
  if (*integer < std::numeric_limits<Int>::min() || *integer > std::numeric_limits<Int>::max())
    return fail("integer " + value.dump() + " out of range for " + std::string(expected));
  out = static_cast<Int>(*integer);
  return {};
}

}  // namespace

Result read_value(Json& value, std::string& out) {
  auto* text = value.get_ptr<Json::string_t*>();
  if (!text) return wrong_kind(value, "a string");
  out = std::move(*text);
  return {};
}

Result read_value(Json& value, bool& out) {
  const auto* flag = value.get_ptr<const Json::boolean_t*>();
  if (!flag) return wrong_kind(value, "a boolean");
  out = *flag;
  return {};
}

Result read_value(Json& value, std::int64_t& out) { return read_integer(value, out, "a signed 64-bit integer"); }

Result read_value(Json& value, std::uint64_t& out) { return read_integer(value, out, "an unsigned 64-bit integer"); }

Result read_value(Json& value, std::uint16_t& out) { return read_integer(value, out, "an unsigned 16-bit integer"); }

// Accepts any kind, null included, for members that keep raw JSON.
Result read_value(Json& value, Json& out) {
  out = std::move(value);
  return {};
}

// Has its own name because its parameters equal those of the overload above; read_field picks it
// for fields declared with JsonObject.
Result read_object(Json& value, Json& out) {
  if (!value.is_object()) return wrong_kind(value, "an object");
  out = std::move(value);
  return {};
}

Result read_value(Json& value, StringMap& out) {
  auto* object = value.get_ptr<Json::object_t*>();
  if (!object) return wrong_kind(value, "an object of strings");
  // Old entries go first, so the map holds just this object's keys. A failure midway leaves the
  // entries read so far.
  out.clear();
  for (auto& [key, entry] : *object) {
    auto* text = entry.get_ptr<Json::string_t*>();
    if (!text) return fail_in(key, wrong_kind(entry, "a string").error());
    // For a repeated key the later text replaces the earlier one, unlike a record's fields, where
    // a repeat is an error.
    out.insert_or_assign(key, std::move(*text));
  }
  return {};
}

}  // namespace detail
}  // namespace kest::api
