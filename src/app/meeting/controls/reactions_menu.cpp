// The Reactions menu: emoji, the hand and the feedback signals.
#include "app/meeting/controls/menu_content.hpp"

namespace kest::meeting {

MenuContent reactions_menu(const ReactionsMenuInputs& in) {
  row::Emojis emojis;
  // The number in the id is the count of buttons so far, so the theater emoji carry on where the
  // usual ones stop.
  const auto add = [&](std::string_view emoji) {
    emojis.buttons.push_back({numbered_id("react", emojis.buttons.size()), std::string(emoji)});
  };
  for (std::string_view emoji : reaction_choices) add(emoji);
  if (in.theater) {
    for (std::string_view emoji : theater_choices) add(emoji);
  }
  // The emoji row is moved into the menu here, so both loops have to run before this.
  MenuContent menu{300, {std::move(emojis), row::Separator{}}};
  // The item sends the opposite of the present state: with the hand raised it reads "Lower hand"
  // and sends hand(false).
  menu.rows.push_back(row::Item{"hand", "hand", in.hand_raised ? "Lower hand" : "Raise hand", false,
                                control::Send{action::hand(!in.hand_raised)}});
  for (const Feedback& feedback : feedback_table) {
    const bool ticked = in.feedback == feedback.value;
    // The ticked signal is taken back with the empty text.
    menu.rows.push_back(row::Check{"fb-" + std::string(feedback.value),
                                   std::string(feedback.emoji) + "  " + std::string(feedback.label), ticked,
                                   control::Send{action::feedback(ticked ? std::string() : std::string(feedback.value))}});
  }
  return menu;
}

}  // namespace kest::meeting
