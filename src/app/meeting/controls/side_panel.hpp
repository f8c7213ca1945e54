#pragma once
// The side panel's widgets: the 340 px frame, the header with its close
// button, the chat panel and the participants panel with the lobby. Built
// anew at every render from data; the two scrolling lists and the chat input
// are kept between renders by `SidePanelWidgets`, so the scroll positions,
// the unsent text and the caret survive. UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QLineEdit>
#include <QScrollArea>

#include "app/meeting/controls/side_panel_model.hpp"
#include "app/meeting/controls/control_handler.hpp"
#include "app/ui/box.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/view.hpp"

namespace kest::meeting {

inline constexpr int side_panel_width = 340;

// The widgets a meeting view keeps for its side panel.
class SidePanelWidgets {
 public:
  SidePanelWidgets();
  ~SidePanelWidgets();

  // Takes the kept widgets out of the tree drawn last, which the next
  // render replaces; every render of the side panel starts with it.
  void detach();

  QScrollArea* chat_list() const { return chat_list_.get(); }
  QScrollArea* people_list() const { return people_list_.get(); }

 private:
  ui::ViewHandle<QScrollArea> chat_list_;
  ui::ViewHandle<QScrollArea> people_list_;
};

// The chat input: "Message everyone", one line; the caller keeps it.
QLineEdit* new_chat_input();

ui::Box* side_panel_frame(QWidget* panel, const palette::Palette& p);
ui::Box* render_panel_header(const QString& title, const palette::Palette& p, const ControlHandler& on_action);
ui::Box* render_chat_row(const api::ChatMessage& message, const palette::Palette& p);

struct ChatPanelInputs {
  std::span<const api::ChatMessage> messages;
  bool chat_off = false;
  QLineEdit* input = nullptr;  // shown when chat is on
};
ui::Box* render_chat_panel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                           const ControlHandler& on_action);

struct PeoplePanelInputs {
  std::vector<PersonRow> people;
  std::vector<api::Waiting> lobby;
  bool host = false;  // the viewer is host or co-host
};
ui::Box* render_people_panel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                             const ControlHandler& on_action);
ui::Box* render_participant_row(const PersonRow& person, const palette::Palette& p, const ControlHandler& on_action);
ui::Box* render_waiting_row(const api::Waiting& waiting, const palette::Palette& p, const ControlHandler& on_action);

}  // namespace kest::meeting
