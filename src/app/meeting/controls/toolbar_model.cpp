/*
 * Computes the bar's content and the outcome of its clicks as plain functions of their arguments,
 * with no widgets and no stored state. toolbar_model fills the devices and centre lists in display
 * order, while the other functions decide what a share, leave or side-panel click leads to.
 */
#include "app/meeting/controls/toolbar_model.hpp"

#include "app/meeting/participants.hpp"

namespace kest::meeting {
namespace {

BarButton caret(std::string id, OpenMenu::Kind menu) {
  BarButton button{std::move(id), "chevron-up", {}, BarColour::Muted};
  button.caret = true;
  button.action = control::ToggleMenu{{menu, {}}};
  return button;
}

// A count of zero gives no badge at all, not a "0".
std::optional<std::string> count_badge(std::size_t count, bool shown) {
  if (!shown || count == 0) return std::nullopt;
  return std::to_string(count);
}

}  // namespace

BarModel toolbar_model(const BarInputs& in) {
  BarModel bar;
  const bool host = is_host_role(in.role);

  bar.devices.push_back({"btn-mic", in.mic_live ? "mic" : "mic-off", in.mic_live ? "Mute" : "Unmute",
                         in.mic_live ? BarColour::Text : BarColour::Red});
  bar.devices.back().action = control::ToggleMic{};
  bar.devices.push_back(caret("caret-mic", OpenMenu::Kind::Mic));
  bar.devices.push_back({"btn-cam", in.camera_on ? "video" : "video-off", in.camera_on ? "Stop video" : "Start video",
                         in.camera_on ? BarColour::Text : BarColour::Red});
  bar.devices.back().action = control::ToggleVideo{};
  bar.devices.push_back(caret("caret-cam", OpenMenu::Kind::Camera));

  const auto add = [&](std::string id, std::string icon, std::string label, ControlAction action) {
    bar.centre.push_back({std::move(id), std::move(icon), std::move(label), BarColour::Text});
    bar.centre.back().action = std::move(action);
    // The pointer goes into the vector and is valid only until the next push_back, so callers
    // finish with each button before adding another.
    return &bar.centre.back();
  };
  if (host) add("btn-security", "shield", "Security", control::ToggleMenu{{OpenMenu::Kind::Security, {}}});
  BarButton* people =
      add("btn-people", "people", "Participants " + std::to_string(in.participants), control::ToggleSidePanel{false});
  people->badge = count_badge(in.lobby, host);
  // An empty optional equals neither true nor false, so with the panel closed neither this button
  // nor the chat button is highlighted.
  people->highlighted = in.side_panel == false;
  BarButton* chat = add("btn-chat", "chat", "Chat", control::ToggleSidePanel{true});
  chat->badge = count_badge(in.unread, true);
  chat->highlighted = in.side_panel == true;
  BarButton* share = add("btn-share", in.sharing ? "share-stop" : "share",
                         in.sharing ? "Stop share" : (in.theater ? "Share" : "Share screen"), control::ShareClick{});
  share->colour = in.sharing ? BarColour::Red : BarColour::ShareGreen;
  // Pushed directly because add() always sets an action, and this button must have none.
  bar.centre.push_back({"btn-record", "record", "Record", BarColour::Text});
  add("btn-react", "smile", "Reactions", control::ToggleMenu{{OpenMenu::Kind::Reactions, {}}});
  add("btn-more", "more", "More", control::ToggleMenu{{OpenMenu::Kind::More, {}}});

  bar.leave_label = in.role == "host" ? "End" : "Leave";
  return bar;
}

// Stopping comes before starting, and a film before a screen share. Without a call both flags are
// ignored: film_playing with no call and no theater still gives StartScreenShare.
ShareDecision share_decision(bool has_call, bool film_playing, bool screen_sharing, bool theater) {
  if (has_call && film_playing) return ShareDecision::StopFilm;
  if (has_call && screen_sharing) return ShareDecision::StopScreenShare;
  if (theater) return ShareDecision::OpenShareMenu;
  return ShareDecision::StartScreenShare;
}

bool leave_opens_menu(bool confirm_leave, std::string_view role) { return confirm_leave || is_host_role(role); }

SidePanelChange toggle_side_panel(std::optional<bool> current, bool chat, std::string_view role) {
  SidePanelChange change;
  const bool changes = current != chat;
  // Asking for the panel already shown leaves the new panel empty, which closes it. With chat
  // open, a chat click gives none, while a participants click gives false and, for a host,
  // load_waiting.
  if (changes) change.panel = chat;
  change.clear_unread = change.panel == true;
  change.load_waiting = changes && !chat && is_host_role(role);
  return change;
}

}  // namespace kest::meeting
