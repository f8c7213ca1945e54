#pragma once
// The meeting window's Alt shortcuts, decided without Qt.

#include <optional>
#include <span>
#include <string_view>

namespace kest::meeting {

enum class Shortcut { Microphone, Camera, Share, Chat, Participants, FullScreen, Hand };

struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
  bool function = false;
};

// The action of a key press in the call: Alt with a one-character key name,
// neither Control nor the platform key held; shift and function don't count.
std::optional<Shortcut> shortcut_for(bool in_call, const KeyModifiers& modifiers, std::string_view key);

// Alt+Y's new hand value: raised unless the user's own entry shows a raised
// hand (the record's `is_me` and `hand`).
template <class Participant>
bool next_hand_value(std::span<const Participant> participants) {
  for (const Participant& p : participants)
    if (p.is_me) return p.hand.empty();
  return true;
}

}  // namespace kest::meeting
