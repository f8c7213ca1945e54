#pragma once
// The content of each pop-up menu of the meeting window as data: its width
// and its rows in order, each row with its element id, text, tick and the
// action its click asks for. Built afresh at every render from small inputs
// read off the meeting view; nothing here touches a widget.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/meeting/controls/control_action.hpp"
#include "call/meta.hpp"

namespace kest::meeting {

// A device as its menu lists it: the id a choice stores, the name shown.
struct DeviceEntry {
  std::string id;
  std::string name;
  bool operator==(const DeviceEntry&) const = default;
};

namespace row {
struct Heading {
  std::string text;
  bool operator==(const Heading&) const = default;
};
struct Separator {
  bool operator==(const Separator&) const = default;
};
struct Item {
  std::string id;
  std::optional<std::string> icon;
  std::string label;
  bool danger = false;
  ControlAction action;
  int space_above = 0;  // px of padding above the row
  bool operator==(const Item&) const = default;
};
struct Check {
  std::string id;
  std::string label;
  bool ticked = false;
  ControlAction action;
  bool operator==(const Check&) const = default;
};
// A line of muted text without a handler ("No camera found").
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};
// The Info menu's title and its label-and-value rows.
struct Title {
  std::string text;
  bool operator==(const Title&) const = default;
};
struct Info {
  std::string label;
  std::string value;
  bool operator==(const Info&) const = default;
};
// The Reactions menu's wrapping row of emoji buttons.
struct Emojis {
  struct Button {
    std::string id;
    std::string emoji;
    bool operator==(const Button&) const = default;
  };
  std::vector<Button> buttons;
  bool operator==(const Emojis&) const = default;
};
}  // namespace row

using MenuRow = std::variant<row::Heading, row::Separator, row::Item, row::Check, row::Note, row::Title, row::Info,
                             row::Emojis>;

struct MenuContent {
  double width = 0;
  std::vector<MenuRow> rows;
  // The Info menu: 14 px padding all round and 4 px between rows.
  bool roomy = false;
  bool operator==(const MenuContent&) const = default;
};

// "mic-0", "react-9": a prefix, "-" and the index in decimal.
std::string numbered_id(std::string_view prefix, std::size_t index);

// ---- device menus ----
struct MicMenuInputs {
  bool has_call = false;
  std::vector<DeviceEntry> microphones;
  std::vector<DeviceEntry> speakers;
  std::optional<std::string> stored_microphone;
  std::optional<std::string> stored_speaker;
};
MenuContent mic_menu(const MicMenuInputs& in);

struct CameraMenuInputs {
  std::vector<DeviceEntry> cameras;
  std::optional<std::string> published_camera;  // the call's running camera
  std::optional<std::string> stored_camera;
  bool stored_mirror = true;
};
MenuContent camera_menu(const CameraMenuInputs& in);

// ---- leave, more, view, info, share, quality ----
MenuContent leave_menu(std::string_view own_role);
MenuContent more_menu(bool hide_self, bool hide_non_video);
MenuContent view_menu(bool speaker_view);

struct InfoMenuInputs {
  std::string topic;
  std::string meeting_id;  // the config's "pretty", else the code
  std::string host;
  std::string passcode;
  std::string server;
};
MenuContent info_menu(const InfoMenuInputs& in);
MenuContent share_menu();

struct QualityLevel {
  std::string_view label;
  int level;
};
inline constexpr std::array<QualityLevel, 3> quality_levels{{{"Auto", 2}, {"720p", 1}, {"360p", 0}}};
// `current`: the call's level, none without a call.
MenuContent quality_menu(std::optional<int> current);

// ---- reactions and feedback ----
inline constexpr std::array<std::string_view, 6> reaction_choices{"\U0001F44F", "\U0001F44D", "\u2764\uFE0F",
                                                               "\U0001F602", "\U0001F62E", "\U0001F389"};
inline constexpr std::array<std::string_view, 4> theater_choices{"\U0001F525", "\U0001F62D", "\U0001F631",
                                                              "\U0001F37F"};
struct Feedback {
  std::string_view value;
  std::string_view emoji;
  std::string_view label;
};
inline constexpr std::array<Feedback, 5> feedback_table{{{"yes", "\u2705", "Yes"},
                                                         {"no", "\u274C", "No"},
                                                         {"slow", "\u23EA", "Slow down"},
                                                         {"fast", "\u23E9", "Go faster"},
                                                         {"away", "\u2615", "I'm away"}}};

struct ReactionsMenuInputs {
  bool theater = false;
  bool hand_raised = false;  // of the user's own entry; lowered without one
  std::string feedback;      // likewise; empty when none
};
MenuContent reactions_menu(const ReactionsMenuInputs& in);

// ---- host menus ----
MenuContent security_menu(const call::Meta& meta);

struct ParticipantFacts {
  bool mic_on = false;
  bool video = false;
  bool hand_raised = false;
  std::string role;  // the target's role ("attendee" when not listed)
};
// `target`: the participant's entry, none when nobody of that identity is listed.
MenuContent participant_menu(const std::string& identity, const std::optional<ParticipantFacts>& target,
                             std::string_view own_role);

}  // namespace kest::meeting
