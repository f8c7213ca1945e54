/*
 * Carries audio and video choices between the page and where they are kept. Device picks and
 * switches reach the global store through a pointer to the preference's member, so one function
 * serves many fields, and each change is saved at once. The gallery size is converted both ways
 * between text and a JSON number, with 25 standing in for whatever cannot be used.
 */
#include "app/settings/media_choices.hpp"

#include <charconv>

#include "app/store/store.hpp"

namespace kest::settings {

std::vector<ChoiceOption> none_found(std::vector<ChoiceOption> options) {
  if (options.empty()) options.emplace_back(std::string(), QStringLiteral("None found"));
  return options;
}

void choose_device(std::optional<std::string> store::Prefs::*field, const std::string& value) {
  auto& store = store::Store::global_mut();
  store.saved.prefs.*field = value;
  store.save();
}

void flip_pref(bool store::Prefs::*field) {
  auto& store = store::Store::global_mut();
  store.saved.prefs.*field = !(store.saved.prefs.*field);
  store.save();
}

// One sign is taken off before the digits are checked, so "+49" gives 49, while "+-5", a lone "-"
// and "4 9" give 25. The plus is not put back, because from_chars accepts only a minus.
std::int64_t parse_gallery_size(const std::string& text) {
  constexpr std::int64_t fallback = 25;
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
  }
  // Parsed with its sign so that the most negative value still fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Digits alone can still be too large: 9223372036854775808 is one above the 64-bit limit, so
  // from_chars reports an error and the result is 25.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return fallback;
  return value;
}

std::string gallery_size_text(const api::Json& prefs) {
  if (prefs.is_object()) {
    const auto found = prefs.find("gallery_size");
    if (found != prefs.end() && found->is_number_integer()) {
      // The JSON library keeps signed and unsigned integers apart. An unsigned value above
      // INT64_MAX falls through to "25", which keeps the text within the range parse_gallery_size
      // can read back.
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(value);
      } else {
        return std::to_string(found->get<std::int64_t>());
      }
    }
  }
  return "25";
}

}  // namespace kest::settings
