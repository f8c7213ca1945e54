// The control bar's buttons and the rules of its share, leave and panel buttons.
#include <gtest/gtest.h>

#include "app/meeting/controls/toolbar_model.hpp"
#include "app/meeting/controls/controls_text.hpp"

namespace kest::meeting {
namespace {

std::string button_text(const BarButton& b) {
  std::string text = b.id + " " + b.icon;
  if (!b.label.empty()) text += " '" + b.label + "'";
  text += " c" + std::to_string(static_cast<int>(b.colour));
  if (b.badge) text += " badge " + *b.badge;
  if (b.highlighted) text += " lit";
  text += b.action ? " -> " + testing::action_text(*b.action) : " -> none";
  return text;
}

std::vector<std::string> texts(const std::vector<BarButton>& buttons) {
  std::vector<std::string> lines;
  for (const auto& b : buttons) lines.push_back(button_text(b));
  return lines;
}

using Lines = std::vector<std::string>;

TEST(ToolbarModel, GuestInACall) {
  const BarModel bar = toolbar_model({.participants = 1, .lobby = 3, .role = "attendee", .unread = 0,
                                      .mic_live = true, .camera_on = false});
  EXPECT_EQ(texts(bar.devices), (Lines{"btn-mic mic 'Mute' c0 -> toggle-mic", "caret-mic chevron-up c1 -> menu 0",
                                       "btn-cam video-off 'Start video' c2 -> toggle-video",
                                       "caret-cam chevron-up c1 -> menu 1"}));
  // No security button, no lobby badge for an attendee.
  EXPECT_EQ(texts(bar.centre),
            (Lines{"btn-people people 'Participants 1' c0 -> panel people", "btn-chat chat 'Chat' c0 -> panel chat",
                   "btn-share share 'Share screen' c3 -> share-click", "btn-record record 'Record' c0 -> none",
                   "btn-react smile 'Reactions' c0 -> menu 2", "btn-more more 'More' c0 -> menu 3"}));
  EXPECT_EQ(bar.leave_label, "Leave");
}

TEST(ToolbarModel, HostWithLobbyUnreadAndSharing) {
  const BarModel bar = toolbar_model({.participants = 4, .lobby = 2, .role = "host", .theater = true,
                                      .side_panel = false, .unread = 12, .mic_live = false, .camera_on = true,
                                      .sharing = true});
  EXPECT_EQ(texts(bar.devices).at(0), "btn-mic mic-off 'Unmute' c2 -> toggle-mic");
  EXPECT_EQ(texts(bar.devices).at(2), "btn-cam video 'Stop video' c0 -> toggle-video");
  EXPECT_EQ(texts(bar.centre),
            (Lines{"btn-security shield 'Security' c0 -> menu 5",
                   "btn-people people 'Participants 4' c0 badge 2 lit -> panel people",
                   "btn-chat chat 'Chat' c0 badge 12 -> panel chat",
                   "btn-share share-stop 'Stop share' c2 -> share-click", "btn-record record 'Record' c0 -> none",
                   "btn-react smile 'Reactions' c0 -> menu 2", "btn-more more 'More' c0 -> menu 3"}));
  EXPECT_EQ(bar.leave_label, "End");
}

TEST(ToolbarModel, RoleTheaterAndBadgeEdges) {
  // A co-host sees the security button and the badge but "Leave".
  const BarModel cohost = toolbar_model({.participants = 2, .lobby = 1, .role = "cohost", .side_panel = true});
  EXPECT_EQ(cohost.centre.at(0).id, "btn-security");
  EXPECT_EQ(cohost.centre.at(1).badge, "1");
  EXPECT_TRUE(cohost.centre.at(2).highlighted);
  EXPECT_EQ(cohost.leave_label, "Leave");
  // Letter case matters: "Host" is nobody special.
  const BarModel other = toolbar_model({.lobby = 2, .role = "Host"});
  EXPECT_EQ(other.centre.at(0).id, "btn-people");
  EXPECT_FALSE(other.centre.at(0).badge);
  EXPECT_EQ(other.leave_label, "Leave");
  // A host with nobody waiting has no badge.
  EXPECT_FALSE(toolbar_model({.lobby = 0, .role = "host"}).centre.at(1).badge);
  // Theater with nothing shared reads "Share".
  EXPECT_EQ(toolbar_model({.theater = true}).centre.at(2).label, "Share");
}

TEST(ToolbarModel, ShareDecision) {
  struct Case {
    bool call, film, screen, theater;
    ShareDecision decision;
  };
  const Case cases[] = {
      {true, true, true, true, ShareDecision::StopFilm},
      {true, false, true, true, ShareDecision::StopScreenShare},
      {true, false, false, true, ShareDecision::OpenShareMenu},
      {true, false, false, false, ShareDecision::StartScreenShare},
      // Without a call only theater opens the menu; outside it the toggle does nothing.
      {false, true, true, true, ShareDecision::OpenShareMenu},
      {false, false, false, false, ShareDecision::StartScreenShare},
  };
  for (const Case& c : cases) EXPECT_EQ(share_decision(c.call, c.film, c.screen, c.theater), c.decision);
}

TEST(ToolbarModel, LeaveOpensTheMenuForHostsOrWhenConfirming) {
  EXPECT_TRUE(leave_opens_menu(true, "attendee"));
  EXPECT_TRUE(leave_opens_menu(false, "host"));
  EXPECT_TRUE(leave_opens_menu(false, "cohost"));
  EXPECT_FALSE(leave_opens_menu(false, "attendee"));
  EXPECT_FALSE(leave_opens_menu(false, "COHOST"));
}

TEST(ToolbarModel, SidePanelToggle) {
  struct Case {
    std::optional<bool> current;
    bool chat;
    const char* role;
    std::optional<bool> panel;
    bool clear_unread;
    bool load_waiting;
  };
  const Case cases[] = {
      {std::nullopt, true, "host", true, true, false},
      {true, true, "host", std::nullopt, false, false},   // the same button closes
      {true, false, "host", false, false, true},          // switch to people refreshes the lobby
      {true, false, "cohost", false, false, true},
      {true, false, "attendee", false, false, false},
      {false, false, "host", std::nullopt, false, false},  // closing people does not refresh
      {false, true, "attendee", true, true, false},
  };
  for (const Case& c : cases) {
    const SidePanelChange change = toggle_side_panel(c.current, c.chat, c.role);
    EXPECT_EQ(change.panel, c.panel);
    EXPECT_EQ(change.clear_unread, c.clear_unread);
    EXPECT_EQ(change.load_waiting, c.load_waiting);
  }
}

}  // namespace
}  // namespace kest::meeting
