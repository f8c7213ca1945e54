// One open menu at a time: the toggle rule and the anchor.
#include <gtest/gtest.h>

#include "app/meeting/controls/open_menu.hpp"

namespace kest::meeting {
namespace {

OpenMenu participant(std::string identity) { return {OpenMenu::Kind::Participant, std::move(identity)}; }

TEST(OpenMenu, ToggleOpensClosesAndReplaces) {
  struct Step {
    OpenMenu toggle;
    MenuAnchor at;
    std::optional<OpenMenu> open_after;
  };
  const OpenMenu mic{OpenMenu::Kind::Mic, {}};
  const OpenMenu camera{OpenMenu::Kind::Camera, {}};
  const Step steps[] = {
      {mic, {10, 20}, mic},                                      // closed -> open
      {mic, {30, 40}, std::nullopt},                             // the same menu closes
      {camera, {1, 2}, camera},                                  //
      {mic, {5, 6}, mic},                                        // another replaces it at once
      {participant("ann"), {7, 8}, participant("ann")},          //
      {participant("anna"), {9, 9}, participant("anna")},        // a longer identity differs
      {participant("ann"), {3, 3}, participant("ann")},          // and so does its prefix
      {participant("ann"), {4, 4}, std::nullopt},                // the same identity closes
      {participant(""), {0, 1}, participant("")},                // an empty identity is one too
      {participant(""), {0, 2}, std::nullopt},                   //
  };
  OpenMenuState state;
  for (const Step& step : steps) {
    toggle_menu(state, step.toggle, step.at);
    ASSERT_EQ(state.has_value(), step.open_after.has_value());
    if (state) {
      EXPECT_EQ(state->first, *step.open_after);
      EXPECT_EQ(state->second, step.at);
    }
  }
}

}  // namespace
}  // namespace kest::meeting
