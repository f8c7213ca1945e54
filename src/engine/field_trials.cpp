/*
 * Parses Key/Value/ text into a table, answers lookups from it and writes it back in the same
 * form.
 */
#include "engine/field_trials.hpp"

#include <fmt/format.h>

namespace kest::engine {

RtcErrorOr<FieldTrials> FieldTrials::parse(std::string_view text) {
  FieldTrials trials;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t key_end = text.find('/', pos);
    // For "A/B/", key_end is 1, value_end is 3 and the next key starts at 4. npos + 1 would wrap
    // to 0, hence the check.
    size_t value_end = key_end == std::string_view::npos ? key_end : text.find('/', key_end + 1);
    if (value_end == std::string_view::npos || key_end == pos)
      return rtc_error(RtcErrorType::SyntaxError,
                       fmt::format("Invalid field trials text at \"{}\": expected Key/Value/", text.substr(pos)));
    // A repeated key keeps its last value; an empty value is accepted.
    trials.values_.insert_or_assign(std::string(text.substr(pos, key_end - pos)),
                                    std::string(text.substr(key_end + 1, value_end - key_end - 1)));
    pos = value_end + 1;
  }
  return trials;
}

// An absent key and one stored with an empty value both give an empty string.
std::string FieldTrials::lookup(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::unique_ptr<FieldTrialsView> FieldTrials::copy() const { return std::make_unique<FieldTrials>(*this); }

std::string FieldTrials::to_string() const {
  std::string out;
  for (const auto& [key, value] : values_) out += fmt::format("{}/{}/", key, value);
  return out;
}

}  // namespace kest::engine
