// The Leave, More, View, Info, Share and Quality menus.
#include "app/meeting/controls/menu_content.hpp"

#include "app/meeting/participants.hpp"

namespace kest::meeting {

// The row that ends the meeting for everyone comes first, and only for a role that passes
// is_host_role; other roles get the single leave row.
MenuContent leave_menu(std::string_view own_role) {
  MenuContent menu{260, {}};
  if (is_host_role(own_role)) {
    menu.rows.push_back(row::Item{"end-all", std::nullopt, "End meeting for all", true, control::EndAndClose{}});
  }
  menu.rows.push_back(row::Item{"leave-me", std::nullopt, "Leave meeting", false, control::LeaveAndClose{}});
  return menu;
}

// Each tick shows the setting as it is and its action carries the opposite, fixed when the menu is
// built: with hide_self true the row is ticked and a click asks for SetHideSelf{false}.
MenuContent more_menu(bool hide_self, bool hide_non_video) {
  return {290,
          {row::Item{"more-invite", "link", "Copy invite link", false, control::CopyInvite{}}, row::Separator{},
           row::Check{"more-hide-self", "Hide self view", hide_self, control::SetHideSelf{!hide_self}},
           row::Check{"more-hide-novideo", "Hide non-video participants", hide_non_video,
                      control::SetHideNonVideo{!hide_non_video}}}};
}

MenuContent view_menu(bool speaker_view) {
  // The text doubles as the element id. Unlike the toggles of the More menu, the action carries
  // the row's own value, so clicking the ticked row asks for the same layout again.
  const auto layout_row = [&](std::string text, bool value) {
    return row::Check{text, text, speaker_view == value, control::SetSpeakerView{value}};
  };
  return {220, {layout_row("Speaker", true), layout_row("Gallery", false)}};
}

MenuContent info_menu(const InfoMenuInputs& in) {
  MenuContent menu{380, {row::Title{in.topic}, row::Info{"Meeting ID", in.meeting_id}, row::Info{"Host", in.host}},
                   true};
  if (!in.passcode.empty()) menu.rows.push_back(row::Info{"Passcode", in.passcode});
  menu.rows.push_back(row::Info{"Server", in.server});
  menu.rows.push_back(row::Item{"info-copy", "link", "Copy invite link", false, control::CopyInvite{}, 8});
  return menu;
}

MenuContent share_menu() {
  return {280,
          {row::Item{"share-film", "film", "Play a video file", false, control::PlayFilm{}},
           row::Item{"share-screen", "share", "Share screen", false, control::ToggleShare{}}}};
}

MenuContent quality_menu(std::optional<int> current) {
  MenuContent menu{220, {row::Heading{"Picture quality"}}};
  for (std::size_t i = 0; i < quality_levels.size(); ++i) {
    const QualityLevel& level = quality_levels[i];
    // The id counts rows, not levels: Auto is quality-0 but sends level 2. Without a current level
    // the comparison is false for each row, so none is ticked.
    menu.rows.push_back(row::Check{numbered_id("quality", i), std::string(level.label), current == level.level,
                                   control::SetQuality{level.level}});
  }
  return menu;
}

}  // namespace kest::meeting
