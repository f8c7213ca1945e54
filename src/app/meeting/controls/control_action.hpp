#pragma once
// What a click on a control of the meeting window asks for. The bar, the
// menus and the side panel are built as data carrying these, so that what a
// control does is decided once, where it is drawn, and carried out in one
// place by the meeting view.

#include <string>
#include <variant>

#include "app/meeting/controls/open_menu.hpp"
#include "core/api/record_reader.hpp"

namespace kest::meeting::control {

// ---- the control bar and other openers ----
struct ToggleMic {};
struct ToggleVideo {};
struct ToggleMenu {
  OpenMenu menu;
};
struct ToggleSidePanel {
  bool chat = false;
};
struct ShareClick {};
struct LeaveClick {};
// The side panel's close button.
struct CloseSidePanel {};
// A left-button press beside the open menu's panel.
struct CloseMenu {};

// ---- menu rows ----
// Leave, or end for everyone, and close the window; the menu is left as it is.
struct LeaveAndClose {};
struct EndAndClose {};
struct CopyInvite {};
// One meeting action: `body` holds the keys before "action", in order.
struct Send {
  std::string word;
  api::Json body;
};
struct SetHideSelf {
  bool value = false;
};
struct SetHideNonVideo {
  bool value = false;
};
struct SetSpeakerView {
  bool value = false;
};
// The Share menu's rows close the menu before they act.
struct PlayFilm {};
struct ToggleShare {};
struct SetQuality {
  int level = 2;
};
struct React {
  std::string emoji;
};
struct SelectMicrophone {
  std::string id;
};
struct SelectSpeaker {
  std::string id;
};
struct SelectCamera {
  std::string id;
};
// Flips the stored mirror choice (read when clicked) and the running camera.
struct ToggleMirror {};

// ---- lobby rows: sent, and the lobby list shortened at once ----
struct Admit {
  std::string identity;
};
struct AdmitAll {};
struct Deny {
  std::string identity;
};

}  // namespace kest::meeting::control

namespace kest::meeting {

using ControlAction =
    std::variant<control::ToggleMic, control::ToggleVideo, control::ToggleMenu, control::ToggleSidePanel,
                 control::ShareClick, control::LeaveClick, control::CloseSidePanel, control::CloseMenu, control::LeaveAndClose,
                 control::EndAndClose, control::CopyInvite, control::Send, control::SetHideSelf, control::SetHideNonVideo,
                 control::SetSpeakerView, control::PlayFilm, control::ToggleShare, control::SetQuality, control::React,
                 control::SelectMicrophone, control::SelectSpeaker, control::SelectCamera, control::ToggleMirror,
                 control::Admit, control::AdmitAll, control::Deny>;

// A lobby action as the meeting action it sends.
control::Send lobby_request(const control::Admit& admit);
control::Send lobby_request(const control::AdmitAll&);
control::Send lobby_request(const control::Deny& deny);

}  // namespace kest::meeting
