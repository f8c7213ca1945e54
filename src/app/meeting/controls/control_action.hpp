#pragma once
// What a click on a control of the meeting window asks for. The bar, the
// menus and the side panel are built as data carrying these, so that what a
// control does is decided once, where it is drawn, and carried out in one
// place by the meeting view.

#include <string>
#include <variant>

#include "app/meeting/actions.hpp"
#include "app/meeting/meeting_state.hpp"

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
// One meeting action, posted by the meeting view (which also shortens the
// lobby list at once for "admit" and "deny").
struct Send {
  MeetingAction action;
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

}  // namespace kest::meeting::control

namespace kest::meeting {

using ControlAction =
    std::variant<control::ToggleMic, control::ToggleVideo, control::ToggleMenu, control::ToggleSidePanel,
                 control::ShareClick, control::LeaveClick, control::CloseSidePanel, control::CloseMenu, control::LeaveAndClose,
                 control::EndAndClose, control::CopyInvite, control::Send, control::SetHideSelf, control::SetHideNonVideo,
                 control::SetSpeakerView, control::PlayFilm, control::ToggleShare, control::SetQuality, control::React,
                 control::SelectMicrophone, control::SelectSpeaker, control::SelectCamera, control::ToggleMirror>;

}  // namespace kest::meeting
