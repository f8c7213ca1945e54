/*
 * Checks a name's length in decoded code points, so a two-byte letter counts once.
 */
#include "app/ui/display_name.hpp"

#include "core/text/utf8.hpp"

namespace kest::ui {

// Exactly 100 passes; 101 does not.
bool name_too_long(std::string_view name) { return text::decode_utf8_lossy(name).size() > max_name_length; }

std::string name_too_long_text() {
  return "That name is too long. Use at most " + std::to_string(max_name_length) + " characters.";
}

}  // namespace kest::ui
