// The Reactions menu: emoji, the hand and the feedback signals.
#include "app/meeting/controls/menu_content.hpp"

namespace kest::meeting {

MenuContent reactions_menu(const ReactionsMenuInputs& in) {
  row::Emojis emojis;
  const auto add = [&](std::string_view emoji) {
    emojis.buttons.push_back({numbered_id("react", emojis.buttons.size()), std::string(emoji)});
  };
  for (std::string_view emoji : reaction_emoji) add(emoji);
  if (in.theater) {
    for (std::string_view emoji : theater_emoji) add(emoji);
  }
  MenuContent menu{300, {std::move(emojis), row::Separator{}}};
  api::Json hand = api::Json::object();
  hand["value"] = !in.hand_raised;
  menu.rows.push_back(row::Item{"hand", "hand", in.hand_raised ? "Lower hand" : "Raise hand", false,
                                control::Send{"hand", std::move(hand)}});
  for (const Feedback& feedback : feedback_table) {
    const bool ticked = in.feedback == feedback.value;
    api::Json body = api::Json::object();
    // The ticked signal is taken back with the empty text, never null.
    body["value"] = ticked ? std::string() : std::string(feedback.value);
    menu.rows.push_back(row::Check{"fb-" + std::string(feedback.value),
                                   std::string(feedback.emoji) + "  " + std::string(feedback.label), ticked,
                                   control::Send{"feedback", std::move(body)}});
  }
  return menu;
}

}  // namespace kest::meeting
