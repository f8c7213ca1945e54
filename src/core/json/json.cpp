#include "core/json/json.hpp"

#include <cstdint>
#include <cstring>

namespace kest::json {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s` (Unicode
// table 3-7); otherwise the negated length of its maximal ill-formed
// subpart, which is replaced as one U+FFFD.
int sequence_length(const unsigned char* s, std::size_t available) {
  const unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= available) return -i;
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (s[i] < lo || s[i] > hi) return -i;
  }
  return length;
}

// Offset of the first byte that starts an ill-formed sequence, or the size.
std::size_t first_invalid(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const int length = sequence_length(s + i, n - i);
    if (length < 0) return i;
    i += static_cast<std::size_t>(length);
  }
  return n;
}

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

std::optional<std::string> repair_utf8(std::string_view text) {
  std::size_t bad = first_invalid(text);
  if (bad == text.size()) return std::nullopt;
  std::string repaired;
  repaired.reserve(text.size() + 16);
  std::size_t done = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (bad < text.size()) {
    repaired.append(text.substr(done, bad - done));
    repaired.append(replacement);
    done = bad + static_cast<std::size_t>(-sequence_length(s + bad, text.size() - bad));
    bad = done + first_invalid(text.substr(done));
  }
  repaired.append(text.substr(done));
  return repaired;
}

std::optional<Json> parse(std::string_view text) {
  if (auto repaired = repair_utf8(text)) return parse_valid(*repaired);
  return parse_valid(text);
}

}  // namespace kest::json
