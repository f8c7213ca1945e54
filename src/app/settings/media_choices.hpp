#pragma once
// The choices of the audio and video section, apart from drawing: device
// picks and joining switches into this computer's preferences, and the
// gallery size read from and written to the account's preferences.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/rows.hpp"
#include "app/store/saved.hpp"
#include "core/api/records.hpp"

namespace kest::settings {

// The options themselves, or the one "None found" option with an empty value.
std::vector<ChoiceOption> none_found(std::vector<ChoiceOption> options);
// Stores a device pick in the store's preferences and saves accounts.json.
void choose_device(std::optional<std::string> store::Prefs::*field, const std::string& value);
// Inverts one joining switch and saves accounts.json.
void flip_pref(bool store::Prefs::*field);
// A signed decimal whole number (one optional sign, digits only, within 64
// bits); anything else gives 25.
std::int64_t parse_gallery_size(const std::string& text);
// The gallery size shown: "gallery_size" when it is a whole number, else 25.
std::string gallery_size_text(const api::Json& prefs);

}  // namespace kest::settings
