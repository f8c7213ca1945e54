#pragma once
// The machinery behind read_record: a record declares one table of fields
// (key, member, presence), and one generic reader walks any such table.
//
//   template <> inline constexpr auto fields<Waiting> = std::tuple{
//       field::required("identity", &Waiting::identity),
//       field::required("name", &Waiting::name),
//   };
//
// The member's type decides how its value is read: std::string, bool,
// std::int64_t, std::uint64_t, std::uint16_t, Json (any value), StringMap,
// std::vector<T> (a list), std::optional<T>, or another record. A JSON value
// that must be an object is declared with field::required<JsonObject>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/api/record_reader.hpp"
#include "core/api/records.hpp"

namespace kest::api {

enum class Presence {
  required,            // the key must be there
  defaulted,           // absent gives the member's default; null still fails
  optional,            // absent or null gives none
  optional_defaulted,  // optional, and may also be left off a short array
};

// Reading type of a Json member that only accepts a JSON object.
struct JsonObject {};

template <class R, class Member, class As, Presence P>
struct Field {
  std::string_view key;
  Member R::*member;
};

namespace field {

template <class As = void, class R, class M>
constexpr auto required(std::string_view key, M R::*member) {
  return Field<R, M, std::conditional_t<std::is_void_v<As>, M, As>, Presence::required>{key, member};
}
template <class R, class M>
constexpr auto defaulted(std::string_view key, M R::*member) {
  return Field<R, M, M, Presence::defaulted>{key, member};
}
template <class R, class M>
constexpr auto optional(std::string_view key, std::optional<M> R::*member) {
  return Field<R, std::optional<M>, std::optional<M>, Presence::optional>{key, member};
}
template <class R, class M>
constexpr auto optional_defaulted(std::string_view key, std::optional<M> R::*member) {
  return Field<R, std::optional<M>, std::optional<M>, Presence::optional_defaulted>{key, member};
}

}  // namespace field

// One table per record, a std::tuple of Fields in declaration order.
template <class R>
inline constexpr auto fields = nullptr;

template <class R>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(fields<R>)>, std::nullptr_t>;

namespace detail {

using Result = std::expected<void, ReadFailure>;

std::unexpected<ReadFailure> fail(std::string cause);
// "`key`: <cause>": says where inside a record a failure happened.
std::unexpected<ReadFailure> fail_in(std::string_view key, ReadFailure&& inner);
std::string_view kind_name(const Json& value);

Result read_value(Json& value, std::string& out);
Result read_value(Json& value, bool& out);
Result read_value(Json& value, std::int64_t& out);
Result read_value(Json& value, std::uint64_t& out);
Result read_value(Json& value, std::uint16_t& out);
Result read_value(Json& value, Json& out);
Result read_value(Json& value, StringMap& out);
Result read_object(Json& value, Json& out);

template <Record R>
Result read_value(Json& value, R& out);

template <class T>
Result read_value(Json& value, std::vector<T>& out) {
  auto* array = value.get_ptr<Json::array_t*>();
  if (!array) return fail("expected a list, found " + std::string(kind_name(value)));
  out.clear();
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (auto read = read_value((*array)[i], out.emplace_back()); !read)
      return fail("element " + std::to_string(i) + ": " + read.error().cause);
  }
  return {};
}

template <class T>
Result read_value(Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return read_value(value, out.emplace());
}

template <class R, class Member, class As, Presence P>
Result read_field(const Field<R, Member, As, P>& field, Json& value, R& out) {
  Result read;
  if constexpr (std::is_same_v<As, JsonObject>)
    read = read_object(value, out.*field.member);
  else
    read = read_value(value, out.*field.member);
  if (!read) return fail_in(field.key, std::move(read.error()));
  return {};
}

template <class F>
struct FieldTraits;
template <class R, class Member, class As, Presence P>
struct FieldTraits<Field<R, Member, As, P>> {
  static constexpr Presence presence = P;
};

template <Record R>
struct Table {
  using Fields = std::remove_cvref_t<decltype(fields<R>)>;
  static constexpr std::size_t size = std::tuple_size_v<Fields>;
  static_assert(size <= 64, "the filled-field set is one 64-bit word");

  template <std::size_t I>
  static Result read(Json& value, R& out) {
    return read_field(std::get<I>(fields<R>), value, out);
  }

  static constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, size>{std::get<I>(fields<R>).key...};
  }
  (std::make_index_sequence<size>{});
  static constexpr auto presences = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Presence, size>{FieldTraits<std::tuple_element_t<I, Fields>>::presence...};
  }
  (std::make_index_sequence<size>{});
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Result (*)(Json&, R&), size>{&read<I>...};
  }
  (std::make_index_sequence<size>{});

  // Index of the field named `key`, or size. Servers mostly send keys in
  // declaration order, so the search starts after the field matched last.
  static std::size_t find(std::string_view key, std::size_t from) {
    for (std::size_t n = 0; n < size; ++n) {
      const std::size_t i = from + n < size ? from + n : from + n - size;
      if (keys[i] == key) return i;
    }
    return size;
  }
};

template <Record R>
Result read_object_form(Json::object_t& object, R& out) {
  using T = Table<R>;
  std::uint64_t filled = 0;
  std::size_t next = 0;
  for (auto& [key, value] : object) {
    const std::size_t i = T::find(key, next);
    if (i == T::size) continue;
    if (filled & (std::uint64_t{1} << i)) return fail("field `" + key + "` repeated");
    filled |= std::uint64_t{1} << i;
    if (auto read = T::readers[i](value, out); !read) return read;
    next = i + 1 < T::size ? i + 1 : 0;
  }
  for (std::size_t i = 0; i < T::size; ++i) {
    if (T::presences[i] == Presence::required && !(filled & (std::uint64_t{1} << i)))
      return fail("missing field `" + std::string(T::keys[i]) + "`");
  }
  return {};
}

template <Record R>
Result read_array_form(Json::array_t& array, R& out) {
  using T = Table<R>;
  if (array.size() > T::size)
    return fail("array of " + std::to_string(array.size()) + " elements for a record of " + std::to_string(T::size) +
                " fields");
  for (std::size_t i = 0; i < T::size; ++i) {
    if (i < array.size()) {
      if (auto read = T::readers[i](array[i], out); !read) return read;
    } else if (T::presences[i] != Presence::defaulted && T::presences[i] != Presence::optional_defaulted) {
      return fail("array of " + std::to_string(array.size()) + " elements ends before field `" +
                  std::string(T::keys[i]) + "`");
    }
  }
  return {};
}

template <Record R>
Result read_value(Json& value, R& out) {
  if (auto* object = value.get_ptr<Json::object_t*>()) return read_object_form(*object, out);
  if (auto* array = value.get_ptr<Json::array_t*>()) return read_array_form(*array, out);
  return fail("expected a record, found " + std::string(kind_name(value)));
}

}  // namespace detail

template <class R>
std::expected<R, ReadFailure> read_record(Json&& value) {
  R out{};
  if (auto read = detail::read_value(value, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace kest::api
