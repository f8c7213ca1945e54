#pragma once
// The side panel's widgets: the 340 px frame, the header with its close
// button, the chat panel and the participants panel with the lobby. The open
// panel is kept between renders (`KeptSidePanel`) and brought up to date in
// place, so a render that changes nothing in it changes no widget, and focus,
// caret and selection survive; the two scrolling lists and the chat input
// outlive the panel, so the scroll positions and the unsent text survive its
// closing. UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

#include "app/meeting/controls/chat_column.hpp"
#include "app/meeting/controls/side_panel_model.hpp"
#include "app/meeting/controls/control_handler.hpp"
#include "app/meeting/controls/row_column.hpp"
#include "app/meeting/stage/frame_texts.hpp"
#include "app/ui/box.hpp"
#include "app/ui/label.hpp"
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
ui::Box* render_chat_row(const ChatRowText& text, const palette::Palette& p);
// The height render_chat_row's row takes at `width`, measured without making
// it; `font` is the font the row inherits.
int chat_row_height(const ChatRowText& text, const QFont& font, int width);

struct ChatPanelInputs {
  const ChatLog& chat;
  bool chat_off = false;
  QLineEdit* input = nullptr;  // shown when chat is on
};

// The chat panel: the header, the messages and the input or the chat-off note.
class ChatPanel : public ui::Box {
 public:
  ChatPanel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
            const ControlHandler& on_action);
  bool chat_off() const { return chat_off_; }
  QLineEdit* input() const { return input_; }
  // Nothing is done while the log is as it was shown; otherwise only new and
  // changed messages are measured, and only the rows in view are made.
  void show_messages(const ChatLog& chat);

 private:
  palette::Palette palette_;
  bool chat_off_;
  QPointer<QLineEdit> input_;
  QPointer<QScrollArea> list_;
  QPointer<ui::Box> rows_;
  ChatColumn* column_ = nullptr;
  std::optional<std::uint64_t> shown_revision_;
};
ChatPanel* render_chat_panel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                             const ControlHandler& on_action);

// The participants panel: the header, the lobby for hosts, every participant
// and the buttons. Only the rows in view are made, and a row is made again
// only when what it shows has changed.
class PeoplePanel : public ui::Box {
 public:
  PeoplePanel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
              const ControlHandler& on_action);
  bool host() const { return host_; }
  // `in.host` must be the host rights the panel was made with.
  void show_people(const PeoplePanelInputs& in);

 private:
  palette::Palette palette_;
  ControlHandler on_action_;
  bool host_;
  ui::Label* title_ = nullptr;
  ui::Box* content_ = nullptr;
  QPointer<QWidget> lobby_;
  ui::Box* lobby_caption_row_ = nullptr;
  ui::Label* lobby_caption_ = nullptr;  // upper case: made again when its text changes
  QString lobby_caption_text_;
  RowColumn* waiting_ = nullptr;
  RowColumn* people_ = nullptr;
};
PeoplePanel* render_people_panel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                                 const ControlHandler& on_action);

// The open side panel in its frame, kept between renders. Each render hands
// back the frame it handed out last while the panel, the palette, chat on or
// off, and the viewer's host rights are unchanged, with its content brought
// up to date; otherwise the kept widgets leave the last frame, which the
// caller deletes, and a new one is made.
class KeptSidePanel {
 public:
  QWidget* chat(const ChatPanelInputs& in, const palette::Palette& p, const ControlHandler& on_action);
  QWidget* people(const PeoplePanelInputs& in, const palette::Palette& p, const ControlHandler& on_action);
  // Takes the kept widgets (the lists, the chat input) out of the frame
  // handed out last, before the caller deletes it; also when the panel closes.
  void detach();

 private:
  SidePanelWidgets kept_;
  QPointer<QWidget> frame_;
  QPointer<ChatPanel> chat_;
  QPointer<PeoplePanel> people_;
  QPointer<QLineEdit> input_;
  palette::Palette palette_;
};

ui::Box* render_participant_row(const PersonRow& person, const palette::Palette& p, const ControlHandler& on_action);
ui::Box* render_waiting_row(const api::Waiting& waiting, const palette::Palette& p, const ControlHandler& on_action);

}  // namespace kest::meeting
