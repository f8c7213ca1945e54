/*
 * Turns control actions and menu rows into short strings that a test can compare with literals.
 * rows_text walks a menu in order and row_text writes each row, passing the action of an item or a
 * check on to action_text, so one line tells both what the row shows and what pressing it does.
 * Both writers visit a variant with a local struct of overloads, so an alternative that no
 * overload accepts stops the build until its text is added. The functions keep no state, and they
 * are inline so that several test files can include them.
 */
#pragma once
// Menus and actions written as one line each, so that a test compares a
// whole menu with a table: "check mic-0 'Desk mic' [x] -> select-mic desk".
#include <string>
#include <vector>

#include "app/meeting/controls/menu_content.hpp"

namespace kest::meeting::testing {

// The words are compared literally by tests, so changing one here means changing the expected
// tables with it.
inline std::string action_text(const ControlAction& action) {
  struct Visit {
    std::string operator()(const control::ToggleMic&) const { return "toggle-mic"; }
    std::string operator()(const control::ToggleVideo&) const { return "toggle-video"; }
    // The menu's kind is written as its enum number, so reordering the enum changes the text. The
    // identity follows after a space when there is one: kind 3 for bob reads "menu 3 bob", and
    // without an identity just "menu 3".
    std::string operator()(const control::ToggleMenu& a) const {
      return "menu " + std::to_string(static_cast<int>(a.menu.kind)) + (a.menu.identity.empty() ? "" : " " + a.menu.identity);
    }
    std::string operator()(const control::ToggleSidePanel& a) const { return a.chat ? "panel chat" : "panel people"; }
    std::string operator()(const control::ShareClick&) const { return "share-click"; }
    std::string operator()(const control::LeaveClick&) const { return "leave-click"; }
    std::string operator()(const control::CloseSidePanel&) const { return "close-panel"; }
    std::string operator()(const control::CloseMenu&) const { return "close-menu"; }
    std::string operator()(const control::LeaveAndClose&) const { return "leave"; }
    std::string operator()(const control::EndAndClose&) const { return "end"; }
    std::string operator()(const control::CopyInvite&) const { return "copy-invite"; }
    // The body follows the word as JSON, so the word hand with a body of value true reads: send
    // hand {"value":true}.
    std::string operator()(const control::Send& a) const { return "send " + a.action.word + " " + a.action.body.dump(); }
    // The first literal is made a std::string because two plain character pointers cannot be
    // added.
    std::string operator()(const control::SetHideSelf& a) const { return std::string("hide-self ") + (a.value ? "on" : "off"); }
    std::string operator()(const control::SetHideNonVideo& a) const {
      return std::string("hide-novideo ") + (a.value ? "on" : "off");
    }
    std::string operator()(const control::SetSpeakerView& a) const { return a.value ? "speaker" : "gallery"; }
    std::string operator()(const control::PlayFilm&) const { return "play-film"; }
    std::string operator()(const control::ToggleShare&) const { return "toggle-share"; }
    std::string operator()(const control::SetQuality& a) const { return "quality " + std::to_string(a.level); }
    std::string operator()(const control::React& a) const { return "react " + a.emoji; }
    std::string operator()(const control::SelectMicrophone& a) const { return "select-mic " + a.id; }
    std::string operator()(const control::SelectSpeaker& a) const { return "select-spk " + a.id; }
    std::string operator()(const control::SelectCamera& a) const { return "select-cam " + a.id; }
    std::string operator()(const control::ToggleMirror&) const { return "toggle-mirror"; }
  };
  return std::visit(Visit{}, action);
}

inline std::string row_text(const MenuRow& row) {
  struct Visit {
    std::string operator()(const row::Heading& r) const { return "heading '" + r.text + "'"; }
    std::string operator()(const row::Separator&) const { return "separator"; }
    // Optional parts appear just when they are set. An item x with icon i, label L, the danger
    // mark and 8 of space above, bound to LeaveAndClose, reads "item x (i) 'L' danger +8 ->
    // leave".
    std::string operator()(const row::Item& r) const {
      return "item " + r.id + (r.icon ? " (" + *r.icon + ")" : "") + " '" + r.label + "'" + (r.danger ? " danger" : "") +
             (r.space_above ? " +" + std::to_string(r.space_above) : "") + " -> " + action_text(r.action);
    }
    // The tick is written both ways, so a test also notices a row that should be unticked.
    std::string operator()(const row::Check& r) const {
      return "check " + r.id + " '" + r.label + "'" + (r.ticked ? " [x]" : " [ ]") + " -> " + action_text(r.action);
    }
    std::string operator()(const row::Note& r) const { return "note '" + r.text + "'"; }
    std::string operator()(const row::Title& r) const { return "title '" + r.text + "'"; }
    std::string operator()(const row::Info& r) const { return "info " + r.label + ": " + r.value; }
    // Lists the buttons by id and emoji on one line. Unlike an item or a check it names no action,
    // so what a button does has to be tested elsewhere.
    std::string operator()(const row::Emojis& r) const {
      std::string text = "emojis";
      for (const auto& b : r.buttons) text += " " + b.id + "=" + b.emoji;
      return text;
    }
  };
  return std::visit(Visit{}, row);
}

// Gives one line per row in the menu's order, separators included; a menu without rows gives an
// empty list.
inline std::vector<std::string> rows_text(const MenuContent& menu) {
  std::vector<std::string> lines;
  for (const MenuRow& row : menu.rows) lines.push_back(row_text(row));
  return lines;
}

}  // namespace kest::meeting::testing
