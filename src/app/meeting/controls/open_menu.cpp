/*
 * Compares the toggled menu with the held one, then empties or refills the optional.
 */
#include "app/meeting/controls/open_menu.hpp"

namespace kest::meeting {

void toggle_menu(OpenMenuState& open, OpenMenu menu, MenuAnchor at) {
  if (open && open->first == menu) {
    open.reset();
  } else {
    open.emplace(std::move(menu), at);
  }
}

}  // namespace kest::meeting
