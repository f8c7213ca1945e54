/*
 * Reads one JSON text in two passes: the general parser builds the value and decides whether the
 * text is acceptable, then a SAX pass counts the outermost keys. Both passes work on the same
 * repaired string, or the counts would not describe the value stored beside them. presence()
 * answers from those counts alone.
 */
#include "call/strict_object.hpp"

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"

namespace kest::call {

namespace {

using Json = nlohmann::ordered_json;

// Counts the keys at the outermost level; the value itself comes from the
// general reader, which has already accepted the text.
class TopLevelKeys {
 public:
  explicit TopLevelKeys(std::map<std::string, int, std::less<>>& counts) : counts_(counts) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t& key) {
    // The depth is 1 only directly inside the outermost object. In {"a":{"a":1},"a":2} the inner
    // key is met at depth 2, so "a" counts 2 and not 3.
    if (depth_ == 1) ++counts_[key];
    return true;
  }
  bool start_object(std::size_t) { return ++depth_, true; }
  bool start_array(std::size_t) { return ++depth_, true; }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  std::map<std::string, int, std::less<>>& counts_;
  int depth_ = 0;
};

}  // namespace

StrictObject::Presence StrictObject::presence(std::string_view key) const {
  auto found = occurrences.find(key);
  if (found == occurrences.end()) return Presence::Absent;
  return found->second == 1 ? Presence::Once : Presence::Repeated;
}

std::optional<StrictObject> read_strict_object(std::string_view text) {
  const std::string repaired = text::valid_utf8(text);
  auto value = json::parse(repaired);
  if (!value || !value->is_object()) return std::nullopt;
  StrictObject read{std::move(*value), {}};
  // The counter keeps a reference into `read`, so `read` must exist first and stay in place until
  // the pass ends.
  TopLevelKeys keys(read.occurrences);
  if (!Json::sax_parse(repaired, &keys)) return std::nullopt;
  return read;
}

}  // namespace kest::call
