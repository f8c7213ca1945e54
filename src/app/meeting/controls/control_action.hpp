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
struct ToggleMic {
  bool operator==(const ToggleMic&) const = default;
};
struct ToggleVideo {
  bool operator==(const ToggleVideo&) const = default;
};
struct ToggleMenu {
  OpenMenu menu;
  bool operator==(const ToggleMenu&) const = default;
};
struct ToggleSidePanel {
  bool chat = false;
  bool operator==(const ToggleSidePanel&) const = default;
};
struct ShareClick {
  bool operator==(const ShareClick&) const = default;
};
struct LeaveClick {
  bool operator==(const LeaveClick&) const = default;
};
// The side panel's close button.
struct CloseSidePanel {
  bool operator==(const CloseSidePanel&) const = default;
};
// A left-button press beside the open menu's panel.
struct CloseMenu {
  bool operator==(const CloseMenu&) const = default;
};

// ---- menu rows ----
// Leave, or end for everyone, and close the window; the menu is left as it is.
struct LeaveAndClose {
  bool operator==(const LeaveAndClose&) const = default;
};
struct EndAndClose {
  bool operator==(const EndAndClose&) const = default;
};
struct CopyInvite {
  bool operator==(const CopyInvite&) const = default;
};
// One meeting action, posted by the meeting view (which also shortens the
// lobby list at once for "admit" and "deny").
struct Send {
  MeetingAction action;
  bool operator==(const Send&) const = default;
};
struct SetHideSelf {
  bool value = false;
  bool operator==(const SetHideSelf&) const = default;
};
struct SetHideNonVideo {
  bool value = false;
  bool operator==(const SetHideNonVideo&) const = default;
};
struct SetSpeakerView {
  bool value = false;
  bool operator==(const SetSpeakerView&) const = default;
};
// The Share menu's rows close the menu before they act.
struct PlayFilm {
  bool operator==(const PlayFilm&) const = default;
};
struct ToggleShare {
  bool operator==(const ToggleShare&) const = default;
};
struct SetQuality {
  int level = 2;
  bool operator==(const SetQuality&) const = default;
};
struct React {
  std::string emoji;
  bool operator==(const React&) const = default;
};
struct SelectMicrophone {
  std::string id;
  bool operator==(const SelectMicrophone&) const = default;
};
struct SelectSpeaker {
  std::string id;
  bool operator==(const SelectSpeaker&) const = default;
};
struct SelectCamera {
  std::string id;
  bool operator==(const SelectCamera&) const = default;
};
// Flips the stored mirror choice (read when clicked) and the running camera.
struct ToggleMirror {
  bool operator==(const ToggleMirror&) const = default;
};

}  // namespace kest::meeting::control

namespace kest::meeting {

using ControlAction =
    std::variant<control::ToggleMic, control::ToggleVideo, control::ToggleMenu, control::ToggleSidePanel,
                 control::ShareClick, control::LeaveClick, control::CloseSidePanel, control::CloseMenu, control::LeaveAndClose,
                 control::EndAndClose, control::CopyInvite, control::Send, control::SetHideSelf, control::SetHideNonVideo,
                 control::SetSpeakerView, control::PlayFilm, control::ToggleShare, control::SetQuality, control::React,
                 control::SelectMicrophone, control::SelectSpeaker, control::SelectCamera, control::ToggleMirror>;

}  // namespace kest::meeting
