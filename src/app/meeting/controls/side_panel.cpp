#include "app/meeting/controls/side_panel.hpp"

#include <limits>

#include <QScrollBar>

#include "app/meeting/controls/edge_box.hpp"
#include "app/portal/lazy_column.hpp"
#include "app/settings/flow_layout.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"

namespace kest::meeting {
namespace {

QString text_of(const std::string& text) { return QString::fromStdString(text); }
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QScrollArea* kept_list(const char* id) {
  auto* area = new QScrollArea;
  area->setObjectName(id);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  palette::style_scroll_bars(area);
  area->viewport()->setAutoFillBackground(false);
  area->setMinimumHeight(0);
  return area;
}

// Puts this render's rows into the kept list, keeping its scroll position.
QScrollArea* fill_list(QScrollArea* area, QWidget* content) {
  const int position = area->verticalScrollBar()->value();
  content->setAutoFillBackground(false);
  delete area->takeWidget();
  area->setWidget(content);
  area->verticalScrollBar()->setValue(position);
  area->show();
  return area;
}

ui::Label* text_line(const QString& text, double px, std::optional<QColor> colour, int weight = 400) {
  auto* label = new ui::Label(text);
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  label->set_color(colour);
  return label;
}

ui::Box* panel_column() {
  auto* column = new ui::Box;
  column->set_column();
  return column;
}

QWidget* lobby_section(const PeoplePanelInputs& in, const palette::Palette& p, const ControlHandler& on_action) {
  auto* section = new EdgeBox(Qt::BottomEdge, p.border);
  section->setObjectName(QStringLiteral("lobby"));
  section->set_column()->set_padding(0, 0, 0, 8);
  auto* caption_row = new ui::Box;
  caption_row->set_row()->set_padding(10, 6);
  caption_row->add(ui::caption(p, text_of(lobby_caption(in.lobby.size()))), Qt::AlignVCenter, 1);
  ui::Box* admit_all = ui::secondary_button(p, QStringLiteral("admit-all"), QStringLiteral("Admit all"));
  on_click(admit_all, control::Send{action::admit_all()}, on_action);
  caption_row->add(admit_all, Qt::AlignVCenter);
  section->add(caption_row);
  auto rows = portal::rows_copy(in.lobby);
  section->add(new portal::LazyColumn(rows->size(), 0, [rows, p, on_action](std::size_t index) -> QWidget* {
    return render_waiting_row((*rows)[index], p, on_action);
  }));
  // The section's 8 px bottom margin.
  auto* holder = panel_column();
  holder->set_padding(0, 0, 0, 8);
  holder->add(section);
  return holder;
}

}  // namespace

SidePanelWidgets::~SidePanelWidgets() {
  delete chat_list_.data();
  delete people_list_.data();
}

void SidePanelWidgets::detach() {
  for (QScrollArea* list : {chat_list_.data(), people_list_.data()}) {
    if (!list) continue;
    list->hide();
    list->setParent(nullptr);
  }
}

QScrollArea* SidePanelWidgets::chat_list() {
  if (!chat_list_) chat_list_ = kept_list("chat-list");
  return chat_list_;
}

QScrollArea* SidePanelWidgets::people_list() {
  if (!people_list_) people_list_ = kept_list("people-list");
  return people_list_;
}

QLineEdit* new_chat_input() {
  QLineEdit* input = ui::new_input(text_of(chat_placeholder), QString(), false);
  // What is pasted is what is sent: the kit would cut it at 32,767 characters
  // without a word, and the server is the judge of a message's length.
  input->setMaxLength(std::numeric_limits<int>::max());
  return input;
}

ui::Box* side_panel_frame(QWidget* panel, const palette::Palette& p) {
  auto* frame = new EdgeBox(Qt::LeftEdge, p.border);
  frame->setObjectName(QStringLiteral("side-panel"));
  frame->setFixedWidth(static_cast<int>(side_panel_width));
  frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  frame->set_column()->set_fill(p.panel)->set_text_color(p.text);
  frame->add(panel, {}, 1);
  return frame;
}

ui::Box* render_panel_header(const QString& title, const palette::Palette& p, const ControlHandler& on_action) {
  auto* header = new EdgeBox(Qt::BottomEdge, p.border);
  header->setFixedHeight(52);
  header->set_row()->set_padding(16, 0);
  auto* text = text_line(title, 15, std::nullopt, 700);
  text->setObjectName(QStringLiteral("panel-title"));
  text->set_elide(true);
  header->add(text, Qt::AlignVCenter, 1);
  ui::Box* close = ui::icon_button(p, QStringLiteral("panel-close"), QStringLiteral("close"), 17);
  on_click(close, control::CloseSidePanel{}, on_action);
  header->add(close, Qt::AlignVCenter);
  return header;
}

ui::Box* render_chat_row(const api::ChatMessage& message, const palette::Palette& p) {
  const ChatRowText text = chat_row_text(message);
  auto* row = new ui::Box;
  row->set_column(2)->set_padding(14, 6);
  auto* head = new ui::Box;
  head->set_row(6);
  auto* sender = text_line(text_of(text.sender), 13, std::nullopt, 700);
  sender->set_elide(true);
  // Its own width while it fits, cut when it does not.
  sender->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  head->add(sender, Qt::AlignBottom);
  head->add(text_line(text_of(text.time), 11.5, p.muted), Qt::AlignBottom);
  head->box_layout()->addStretch(1);
  row->add(head);
  auto* body = text_line(text_of(text.body), 14, text.deleted ? p.muted : p.text);
  body->setObjectName(QStringLiteral("chat-body"));
  body->set_wrap(true);
  row->add(body);
  if (text.file) row->add(text_line(text_of(*text.file), 13, p.accent));
  return row;
}

ui::Box* render_chat_panel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                           const ControlHandler& on_action) {
  auto* panel = panel_column();
  panel->setObjectName(QStringLiteral("chat-panel"));
  panel->add(render_panel_header(QStringLiteral("Chat"), p, on_action));
  auto* rows = panel_column();
  rows->set_padding(0, 8);
  rows->box_layout()->setAlignment(Qt::AlignTop);
  for (const api::ChatMessage& message : in.messages) rows->add(render_chat_row(message, p));
  panel->add(fill_list(kept.chat_list(), rows), {}, 1);
  if (in.chat_off || !in.input) {
    auto* note = new ui::Box;
    note->setObjectName(QStringLiteral("chat-off"));
    note->set_row()->set_padding(14, 14);
    auto* text = text_line(text_of(chat_off_text), 13, p.muted);
    text->set_wrap(true);
    note->add(text, {}, 1);
    panel->add(note);
  } else {
    auto* footer = new EdgeBox(Qt::TopEdge, p.border);
    footer->set_row()->set_padding(12, 12);
    QLineEdit* input = in.input;
    input->setObjectName(QStringLiteral("chat-input"));
    input->setFixedHeight(44);
    QFont font = input->font();
    ui::set_font_px(font, 15);
    input->setFont(font);
    input->setStyleSheet(palette::input_style_sheet() +
                         QStringLiteral("QLineEdit { padding: 0 14px; border-radius: 10px; background: %1; }")
                             .arg(palette::css(p.field_fill)));
    footer->add(input, {}, 1);
    panel->add(footer);
  }
  return panel;
}

ui::Box* render_participant_row(const PersonRow& person, const palette::Palette& p, const ControlHandler& on_action) {
  auto* row = new ui::Box;
  row->setObjectName(text_of("person-" + person.identity));
  row->set_row(10)->set_padding(10, 6)->set_radius(8)->set_hover_fill(p.hover_tint);
  row->add(ui::avatar(text_of(person.name), 30), Qt::AlignVCenter);
  auto* label = text_line(text_of(person.label), 14, std::nullopt);
  label->set_elide(true);
  label->setMinimumWidth(0);
  row->add(label, Qt::AlignVCenter, 1);
  if (person.hand) row->add(ui::icon(QStringLiteral("hand"), 16, p.accent), Qt::AlignVCenter);
  row->add(person.mic_on ? ui::icon(QStringLiteral("mic"), 16, p.text_secondary)
                         : ui::icon(QStringLiteral("mic-off"), 16, p.danger_bright),
           Qt::AlignVCenter);
  row->add(person.video ? ui::icon(QStringLiteral("video"), 16, p.text_secondary)
                        : ui::icon(QStringLiteral("video-off"), 16, p.danger_bright),
           Qt::AlignVCenter);
  if (person.menu_button) {
    ui::Box* more = ui::icon_button(p, text_of("pm-" + person.identity), QStringLiteral("more"), 16);
    on_click(more, control::ToggleMenu{OpenMenu{OpenMenu::Kind::Participant, person.identity}}, on_action);
    row->add(more, Qt::AlignVCenter);
  }
  return row;
}

ui::Box* render_waiting_row(const api::Waiting& waiting, const palette::Palette& p, const ControlHandler& on_action) {
  auto* row = new ui::Box;
  row->set_row(8)->set_padding(10, 5);
  row->add(ui::avatar(text_of(waiting.name), 26), Qt::AlignVCenter);
  auto* name = text_line(text_of(waiting.name), 14, std::nullopt);
  name->set_elide(true);
  name->setMinimumWidth(0);
  row->add(name, Qt::AlignVCenter, 1);
  ui::Box* admit = ui::secondary_button(p, text_of("admit-" + waiting.identity), QStringLiteral("Admit"));
  on_click(admit, control::Send{action::admit(waiting.identity)}, on_action);
  row->add(admit, Qt::AlignVCenter);
  ui::Box* deny = ui::icon_button(p, text_of("deny-" + waiting.identity), QStringLiteral("close"), 15);
  on_click(deny, control::Send{action::deny(waiting.identity)}, on_action);
  row->add(deny, Qt::AlignVCenter);
  return row;
}

ui::Box* render_people_panel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                             const ControlHandler& on_action) {
  auto* panel = panel_column();
  panel->setObjectName(QStringLiteral("people-panel"));
  panel->add(render_panel_header(text_of(people_title(in.people.size())), p, on_action));
  auto* content = panel_column();
  content->set_padding(8, 8);
  content->box_layout()->setAlignment(Qt::AlignTop);
  if (in.host && !in.lobby.empty()) content->add(lobby_section(in, p, on_action));
  // Rows are made as they scroll into view, so a long list costs a screenful.
  auto people = portal::rows_copy(in.people);
  content->add(new portal::LazyColumn(people->size(), 0, [people, p, on_action](std::size_t index) -> QWidget* {
    return render_participant_row((*people)[index], p, on_action);
  }));
  panel->add(fill_list(kept.people_list(), content), {}, 1);

  auto* buttons = new EdgeBox(Qt::TopEdge, p.border);
  buttons->set_column()->set_padding(12, 12);
  auto* wrapping = new QWidget;
  auto* flow = new settings::FlowLayout(8, 8);
  wrapping->setLayout(flow);
  buttons->add(wrapping);
  const auto add_button = [&](const char* id, const char* label, ControlAction action) {
    ui::Box* button = ui::secondary_button(p, QString::fromLatin1(id), QString::fromLatin1(label));
    on_click(button, std::move(action), on_action);
    flow->addWidget(button);
  };
  add_button("invite", "Invite", control::CopyInvite{});
  if (in.host) {
    add_button("mute-all", "Mute all", control::Send{action::mute_all()});
    add_button("lower-hands", "Lower hands", control::Send{action::lower_hands()});
  }
  panel->add(buttons);
  return panel;
}

}  // namespace kest::meeting
