#pragma once
// The toggle of the meeting window's one open menu: a toggle of the menu
// that is open closes it, any other toggle replaces it in one step. UI
// thread only.

#include "app/meeting/meeting_state.hpp"

namespace kest::meeting {

using OpenMenuState = decltype(MeetingState::open_menu);

// Opens `menu` at `at`, or closes it when that very menu is open (for a
// participant's menu: the same identity, byte for byte).
void toggle_menu(OpenMenuState& open, OpenMenu menu, MenuAnchor at);

}  // namespace kest::meeting
