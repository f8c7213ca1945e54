#pragma once
// The toggle of the meeting window's one open menu: a toggle of the menu
// that is open closes it, any other toggle replaces it in one step. UI
// thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kest::meeting {

// The pop-up menu that is open; `identity` only for a participant's menu.
struct OpenMenu {
  enum class Kind : std::uint8_t { Mic, Camera, Reactions, More, Leave, Security, View, Info, Participant, Share, Quality };
  Kind kind = Kind::Mic;
  std::string identity;
  bool operator==(const OpenMenu&) const = default;
};

// Where an open menu is anchored, in window pixels.
struct MenuAnchor {
  float x = 0;
  float y = 0;
  bool operator==(const MenuAnchor&) const = default;
};

using OpenMenuState = std::optional<std::pair<OpenMenu, MenuAnchor>>;

// Opens `menu` at `at`, or closes it when that very menu is open (for a
// participant's menu: the same identity, byte for byte).
void toggle_menu(OpenMenuState& open, OpenMenu menu, MenuAnchor at);

}  // namespace kest::meeting
