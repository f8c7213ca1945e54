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
#include <QPointer>
#include <QScrollArea>

#include "app/meeting/controls/side_panel_model.hpp"
#include "app/meeting/controls/control_handler.hpp"
#include "app/meeting/stage/frame_texts.hpp"
#include "app/ui/box.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

// The scrolling lists the side panel keeps between renders. A render of the
// panel takes them out of the tree drawn last first (`detach`), so the
// window renders the side panel before it deletes that tree; a list deleted
// with a tree all the same is made again, only its position lost.
class SidePanelWidgets {
 public:
  SidePanelWidgets() = default;
  ~SidePanelWidgets();
  SidePanelWidgets(const SidePanelWidgets&) = delete;
  SidePanelWidgets& operator=(const SidePanelWidgets&) = delete;

  void detach();
  QScrollArea* chat_list();
  QScrollArea* people_list();

 private:
  QPointer<QScrollArea> chat_list_;
  QPointer<QScrollArea> people_list_;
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
