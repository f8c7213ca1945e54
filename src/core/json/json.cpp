#include "core/json/json.hpp"

#include "core/text/utf8.hpp"

namespace kest::json {

namespace {

using Json = nlohmann::ordered_json;

// The DOM builder of nlohmann-json, refusing nesting deeper than max_depth.
class DepthCappedBuilder {
 public:
  explicit DepthCappedBuilder(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool key(Json::string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return ++depth_ <= max_depth && dom_.start_object(size); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t size) { return ++depth_ <= max_depth && dom_.start_array(size); }
  bool end_array() { return --depth_, dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

std::optional<Json> parse_valid(std::string_view text) {
  Json root;
  DepthCappedBuilder builder(root);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return root;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  if (auto repaired = text::repair_utf8(text)) return parse_valid(*repaired);
  return parse_valid(text);
}

}  // namespace kest::json
