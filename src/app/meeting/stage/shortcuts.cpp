/*
 * Maps a key press to a meeting action through a fixed table, after ruling out presses outside a
 * call or with the wrong modifiers.
 */
#include "app/meeting/stage/shortcuts.hpp"

namespace kest::meeting {

std::optional<Shortcut> shortcut_for(bool in_call, const KeyModifiers& modifiers, std::string_view key) {
  if (!in_call) return std::nullopt;
  // The length test also makes `key.front()` valid below.
  if (!modifiers.alt || modifiers.control || modifiers.platform || key.size() != 1) return std::nullopt;
  // Only lower-case names match; "A" gives nothing.
  switch (key.front()) {
    case 'a': return Shortcut::Microphone;
    case 'v': return Shortcut::Camera;
    case 's': return Shortcut::Share;
    case 'h': return Shortcut::Chat;
    case 'u': return Shortcut::Participants;
    case 'f': return Shortcut::FullScreen;
    case 'y': return Shortcut::Hand;
    default: return std::nullopt;
  }
}

}  // namespace kest::meeting
