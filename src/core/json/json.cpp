#include "core/json/json.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json/key_index.hpp"
#include "core/text/utf8.hpp"

namespace kest::json {

namespace {

using Json = nlohmann::ordered_json;
using Object = Json::object_t;

// Finds where a key's value goes in an object being built: a repeated key's
// first member, whose position is kept, or a new member at the end.
class MemberFinder {
 public:
  Json& slot(Members& members, std::string&& key) {
    const std::size_t position = members.size() < scan_limit ? scan(members, key) : index_.find_or_add(members, key);
    if (position < members.size()) return members[position].second;
    return members.emplace_back(std::move(key), nullptr).second;
  }

 private:
  // Below this many members a scan costs less than the index.
  static constexpr std::size_t scan_limit = 16;

  static std::size_t scan(const Members& members, std::string_view key) {
    return std::ranges::find(members, key, &Members::value_type::first) - members.begin();
  }

  KeyIndex index_;
};

// Builds the value from the parser's events, refusing what goes beyond
// max_depth or the limits.
class Builder {
 public:
  Builder(Json& root, const Limits& limits) : root_(root), limits_(limits) { open_.reserve(max_depth); }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none
  bool key(Json::string_t& key) {
    auto& [value, members] = open_.back();
    auto& object = value->get_ref<Object&>();
    member_ = &members.slot(object, std::move(key));
    return object.size() <= limits_.members;
  }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Open {
    Json* value;
    MemberFinder members;  // used when the value is an object
  };

  // Puts a new value where the text has it: the root, the end of the open
  // array, or the open object's member of the last key. Null when a limit is
  // passed.
  Json* place(Json&& value) {
    if (++values_ > limits_.values) return nullptr;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (auto* array = open_.back().value->get_ptr<Json::array_t*>()) return &array->emplace_back(std::move(value));
    *member_ = std::move(value);
    return member_;
  }
  bool put(Json&& value) { return place(std::move(value)) != nullptr; }

  // Containers are filled in place; a pointer to one stays valid while it is
  // open, as nothing is added to its parent until it closes.
  bool open(Json::value_t kind) {
    if (open_.size() == max_depth) return false;
    Json* value = place(Json(kind));
    if (!value) return false;
    open_.push_back({value, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  const Limits& limits_;
  std::vector<Open> open_;
  Json* member_ = nullptr;
  std::size_t values_ = 0;
};

std::optional<Json> parse_valid(std::string_view text, const Limits& limits) {
  Json root;
  Builder builder(root, limits);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return root;
}

}  // namespace

std::optional<Json> parse(std::string_view text, const Limits& limits) {
  if (auto repaired = text::repair_utf8(text)) return parse_valid(*repaired, limits);
  return parse_valid(text, limits);
}

}  // namespace kest::json
