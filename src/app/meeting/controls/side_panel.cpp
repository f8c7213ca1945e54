/*
 * Builds the chat and participants panels and brings an open one up to date in place.
 * KeptSidePanel hands back its last frame while the palette and the panel's mode match, passing
 * just the new data to show_messages or show_people; otherwise it detaches the kept widgets and
 * builds a new panel around them. Rows are first turned into keys or measured heights, so that the
 * columns can put off making widgets until they are in view. Detaching has to come before the
 * caller deletes the old frame, because Qt deletes children with their parent.
 */
#include "app/meeting/controls/side_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <QFontMetricsF>
#include <QScrollBar>

#include "app/meeting/controls/edge_box.hpp"
#include "app/ui/flow_layout.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/scroll_area.hpp"

namespace kest::meeting {
namespace {

// A chat row's spacing and text sizes, shared by the row and its measure.
constexpr int chat_row_gap = 2;
constexpr QSize chat_row_padding{14, 6};
constexpr double chat_sender_px = 13;
constexpr double chat_time_px = 11.5;
constexpr double chat_body_px = 14;
constexpr double chat_file_px = 13;
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Made without a parent, so the list belongs to SidePanelWidgets until a panel takes it in. The
// minimum height of 0 lets the layout shrink it in a low window.
QScrollArea* kept_list(const char* id) {
  auto* area = new QScrollArea;
  area->setObjectName(id);
  ui::make_plain_vertical(area);
  area->setMinimumHeight(0);
  return area;
}

// Puts this render's rows into the kept list, keeping its scroll position.
QScrollArea* fill_list(QScrollArea* area, QWidget* content) {
  // Read before the content is swapped, since QScrollArea::setWidget puts the scroll bar back to
  // 0.
  const int position = area->verticalScrollBar()->value();
  content->setAutoFillBackground(false);
  // takeWidget hands the old content over to this function, which must delete it. On the first
  // fill it is null, and deleting null does nothing.
  delete area->takeWidget();
  area->setWidget(content);
  // The bar limits the value to its range, so after a switch to shorter content an old position
  // past the end becomes the last one possible.
  area->verticalScrollBar()->setValue(position);
  // detach hid the list explicitly, and a new parent does not undo that.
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

// Each text with its length before it, so that no two rows share a key.
void add_field(std::string& key, const std::string& text) {
  // The fields "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; joined without
  // lengths, both would read "abc".
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

// A row's key: everything it shows, so that a changed row is made again.
std::string row_key(const PersonRow& person) {
  std::string key;
  // The 16 spare bytes cover three colons, four flags and up to nine digits of lengths.
  key.reserve(person.identity.size() + person.name.size() + person.label.size() + 16);
  add_field(key, person.identity);
  add_field(key, person.name);
  add_field(key, person.label);
  // Flags are one character each in a fixed order, so they need no length before them.
  key += person.hand ? 'h' : '-';
  key += person.mic_on ? 'm' : '-';
  key += person.video ? 'v' : '-';
  key += person.menu_button ? 'b' : '-';
  return key;
}

// The row shows only the name, but its buttons send the identity, so both belong in the key.
std::string row_key(const api::Waiting& waiting) {
  std::string key;
  add_field(key, waiting.identity);
  add_field(key, waiting.name);
  return key;
}

// Keys keep the order of the rows: key i stands for rows[i], which is the index RowColumn later
// passes to the function that makes a row.
template <class Row>
std::vector<std::string> row_keys(const std::vector<Row>& rows) {
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) keys.push_back(row_key(row));
  return keys;
}

}  // namespace

// A list that was deleted with its parent has already cleared its QPointer, so nothing is deleted
// twice.
SidePanelWidgets::~SidePanelWidgets() {
  delete chat_list_.data();
  delete people_list_.data();
}

// A widget without a parent is a window of its own, so each list is hidden before it is let go.
// Lists not made yet, or deleted with a tree, are null and skipped.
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
  // ChatPanel hands the same constant to its ChatColumn, so a changed width reaches both.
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
  // PeoplePanel finds the title label by this name to change its text, so the two strings must
  // stay the same.
  text->setObjectName(QStringLiteral("panel-title"));
  text->set_elide(true);
  header->add(text, Qt::AlignVCenter, 1);
  ui::Box* close = ui::icon_button(p, QStringLiteral("panel-close"), QStringLiteral("close"), 17);
  on_click(close, control::CloseSidePanel{}, on_action);
  header->add(close, Qt::AlignVCenter);
  return header;
}

// The gap, padding, text sizes and weights here must match chat_row_height, which works out the
// height of this row without making it. A line added to one has to be added to the other.
ui::Box* render_chat_row(const ChatRowText& text, const palette::Palette& p) {
  auto* row = new ui::Box;
  row->set_column(chat_row_gap)->set_padding(chat_row_padding.width(), chat_row_padding.height());
  auto* head = new ui::Box;
  head->set_row(6);
  auto* sender = text_line(text_of(text.sender), chat_sender_px, std::nullopt, 700);
  sender->set_elide(true);
  // Its own width while it fits, cut when it does not.
  sender->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  head->add(sender, Qt::AlignBottom);
  head->add(text_line(text_of(text.time), chat_time_px, p.muted), Qt::AlignBottom);
  // The stretch takes the width left over, which keeps the time right beside the sender instead of
  // at the far edge.
  head->box_layout()->addStretch(1);
  row->add(head);
  auto* body = text_line(text_of(text.body), chat_body_px, text.deleted ? p.muted : p.text);
  body->setObjectName(QStringLiteral("chat-body"));
  body->set_wrap(true);
  row->add(body);
  if (text.file) row->add(text_line(text_of(*text.file), chat_file_px, p.accent));
  return row;
}

// Adds up the lines render_chat_row would stack. For example, a head line of 16 and a body of 19
// give 2 * 6 + 16 + 2 + 19 = 49; a file line of 16 adds its gap and makes it 67.
int chat_row_height(const ChatRowText& text, const QFont& font, int width) {
  const auto line = [&](double px, int weight) {
    QFont sized = font;
    ui::set_font_px(sized, px);
    sized.setWeight(static_cast<QFont::Weight>(weight));
    // Rounded up because widget heights are whole pixels, and rounding down could cut a line.
    return static_cast<int>(std::ceil(QFontMetricsF(sized).height()));
  };
  QFont body = font;
  ui::set_font_px(body, chat_body_px);
  body.setWeight(QFont::Normal);
  // The padding is taken off both sides before wrapping: a width of 340 leaves 340 - 2 * 14 = 312
  // for the text.
  const int inner = width - 2 * chat_row_padding.width();
  // Sender and time share one line, so only the taller of the two counts.
  int height = 2 * chat_row_padding.height() + std::max(line(chat_sender_px, 700), line(chat_time_px, 400)) +
               chat_row_gap + ui::wrapped_height(body, text_of(text.body), inner);
  if (text.file) height += chat_row_gap + line(chat_file_px, 400);
  return height;
}

// A null input counts as chat being off, so the code after the early return can use the input
// without a check. list_ must be set before show_messages, which fills it.
ChatPanel::ChatPanel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                     const ControlHandler& on_action)
    : palette_(p), chat_off_(in.chat_off || !in.input), input_(in.input) {
  setObjectName(QStringLiteral("chat-panel"));
  set_column();
  add(render_panel_header(QStringLiteral("Chat"), p, on_action));
  // The rows go into the kept list whole, so that its scroll position holds.
  list_ = kept.chat_list();
  show_messages(in.chat);
  add(list_, {}, 1);
  if (chat_off_) {
    auto* note = new ui::Box;
    note->setObjectName(QStringLiteral("chat-off"));
    note->set_row()->set_padding(14, 14);
    auto* text = text_line(text_of(chat_off_text), 13, p.muted);
    text->set_wrap(true);
    note->add(text, {}, 1);
    add(note);
    return;
  }
  QLineEdit* input = in.input;
  auto* footer = new EdgeBox(Qt::TopEdge, p.border);
  footer->set_row()->set_padding(12, 12);
  input->setObjectName(QStringLiteral("chat-input"));
  input->setFixedHeight(44);
  QFont font = input->font();
  ui::set_font_px(font, 15);
  input->setFont(font);
  input->setStyleSheet(palette::input_style_sheet() +
                       QStringLiteral("QLineEdit { padding: 0 14px; border-radius: 10px; background: %1; }")
                           .arg(palette::css(p.field_fill)));
  footer->add(input, {}, 1);
  // KeptSidePanel::detach hides the input explicitly, so it has to be shown again in its new
  // panel.
  input->show();
  add(footer);
}

void ChatPanel::show_messages(const ChatLog& chat) {
  // True on a new panel's first call, when the kept list is empty or still holds the rows of an
  // earlier panel. It is true again if the rows or the list's content were replaced.
  const bool fresh = !rows_ || !list_ || list_->widget() != rows_;
  if (fresh) {
    rows_ = panel_column();
    rows_->set_padding(0, 8);
    rows_->box_layout()->setAlignment(Qt::AlignTop);
    column_ = new ChatColumn(
        [p = palette_](const ChatRow& row) { return render_chat_row(row.text, p); },
        [](const ChatRow& row, const QFont& font, int width) { return chat_row_height(row.text, font, width); },
        static_cast<int>(side_panel_width));
    rows_->add(column_);
    // An empty optional differs from every revision, so the new column is sure to get its rows
    // just below.
    shown_revision_.reset();
  }
  if (shown_revision_ != chat.revision()) {
    column_->set_rows(chat.rows());
    shown_revision_ = chat.revision();
  }
  // Into the list once the rows are in, so that the list's scroll position
  // still fits.
  if (fresh && list_) fill_list(list_, rows_);
}

ChatPanel* render_chat_panel(const ChatPanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                             const ControlHandler& on_action) {
  return new ChatPanel(in, kept, p, on_action);
}

ui::Box* render_participant_row(const PersonRow& person, const palette::Palette& p, const ControlHandler& on_action) {
  auto* row = new ui::Box;
  row->setObjectName(text_of("person-" + person.identity));
  row->set_row(10)->set_padding(10, 6)->set_radius(8)->set_hover_fill(p.hover_tint);
  row->add(ui::avatar(text_of(person.name), 30), Qt::AlignVCenter);
  auto* label = text_line(text_of(person.label), 14, std::nullopt);
  label->set_elide(true);
  // With no minimum width a long label is cut short instead of pushing the icons and the button
  // out of the panel.
  label->setMinimumWidth(0);
  row->add(label, Qt::AlignVCenter, 1);
  if (person.hand) row->add(ui::icon(QStringLiteral("hand"), 16, p.accent), Qt::AlignVCenter);
  // The microphone and camera icons are there in either state, while the hand shows only when
  // raised. What is drawn here must also be in row_key, or a change would leave the old row
  // standing.
  row->add(person.mic_on ? ui::icon(QStringLiteral("mic"), 16, p.text_secondary)
                         : ui::icon(QStringLiteral("mic-off"), 16, p.danger_bright),
           Qt::AlignVCenter);
  row->add(person.video ? ui::icon(QStringLiteral("video"), 16, p.text_secondary)
                        : ui::icon(QStringLiteral("video-off"), 16, p.danger_bright),
           Qt::AlignVCenter);
  if (person.menu_button) {
    ui::Box* more = ui::icon_button(p, text_of("pm-" + person.identity), QStringLiteral("more"), 16);
    // The action carries the identity and not the index, because RowColumn may move this row to
    // another index without making it again.
    on_click(more, control::ToggleMenu{OpenMenu{OpenMenu::Kind::Participant, person.identity}}, on_action);
    row->add(more, Qt::AlignVCenter);
  }
  return row;
}

// Both buttons send the identity, so they still reach the right person after others ahead in the
// lobby are admitted and the row moves up.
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

// show_people writes to title_, content_ and people_, so all three are set before it is called.
PeoplePanel::PeoplePanel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                         const ControlHandler& on_action)
    : palette_(p), on_action_(on_action), host_(in.host) {
  setObjectName(QStringLiteral("people-panel"));
  set_column();
  ui::Box* header = render_panel_header(QString(), p, on_action);
  title_ = header->findChild<ui::Label*>(QStringLiteral("panel-title"));
  add(header);
  content_ = panel_column();
  content_->setAttribute(Qt::WA_StaticContents);
  content_->set_padding(8, 8);
  content_->box_layout()->setAlignment(Qt::AlignTop);
  // Rows are made as they scroll into view, so a long list costs a screenful.
  people_ = new RowColumn;
  content_->add(people_);
  // The rows go into the kept list whole, so that its scroll position holds.
  show_people(in);
  // The list is filled after show_people, once the column has its height, so that the restored
  // scroll position still fits.
  add(fill_list(kept.people_list(), content_), {}, 1);

  auto* buttons = new EdgeBox(Qt::TopEdge, p.border);
  buttons->set_column()->set_padding(12, 12);
  auto* wrapping = new QWidget;
  auto* flow = new ui::FlowLayout(8, 8);
  wrapping->setLayout(flow);
  buttons->add(wrapping);
  const auto add_button = [&](const char* id, const char* label, ControlAction action) {
    ui::Box* button = ui::secondary_button(p, QString::fromLatin1(id), QString::fromLatin1(label));
    on_click(button, std::move(action), on_action);
    flow->addWidget(button);
  };
  add_button("invite", "Invite", control::CopyInvite{});
  // These buttons are decided once, here; this is why KeptSidePanel makes a new panel when the
  // viewer's host rights change.
  if (host_) {
    add_button("mute-all", "Mute all", control::Send{action::mute_all()});
    add_button("lower-hands", "Lower hands", control::Send{action::lower_hands()});
  }
  add(buttons);
}

void PeoplePanel::show_people(const PeoplePanelInputs& in) {
  const palette::Palette& p = palette_;
  const ControlHandler& on_action = on_action_;
  title_->set_text(text_of(people_title(in.people.size())));
  // The lobby section exists only while a host has someone waiting. It is built when the first
  // person arrives, updated while it stays, and deleted when the lobby empties.
  const bool lobby_shown = host_ && !in.lobby.empty();
  if (lobby_shown && !lobby_) {
    auto* section = new EdgeBox(Qt::BottomEdge, p.border);
    section->setObjectName(QStringLiteral("lobby"));
    section->set_column()->set_padding(0, 0, 0, 8);
    auto* caption_row = new ui::Box;
    caption_row->set_row()->set_padding(10, 6);
    lobby_caption_row_ = caption_row;
    ui::Box* admit_all = ui::secondary_button(p, QStringLiteral("admit-all"), QStringLiteral("Admit all"));
    on_click(admit_all, control::Send{action::admit_all()}, on_action);
    caption_row->add(admit_all, Qt::AlignVCenter);
    section->add(caption_row);
    waiting_ = new RowColumn;
    section->add(waiting_);
    // The section's 8 px bottom margin.
    auto* holder = panel_column();
    holder->set_padding(0, 0, 0, 8);
    holder->add(section);
    // Index 0 puts the lobby above the participants, whose column is already in the layout.
    content_->box_layout()->insertWidget(0, holder);
    lobby_ = holder;
  } else if (!lobby_shown && lobby_) {
    // Deleting the holder deletes the whole section, so the plain pointers into it must be cleared
    // by hand; lobby_, a QPointer, clears itself.
    delete lobby_.data();
    lobby_caption_row_ = nullptr;
    lobby_caption_ = nullptr;
    waiting_ = nullptr;
  }
  if (lobby_shown) {
    const QString caption = text_of(lobby_caption(in.lobby.size()));
    // The null check covers a section just built: its caption is missing even if the text equals
    // the one last shown.
    if (!lobby_caption_ || caption != lobby_caption_text_) {
      delete lobby_caption_;
      lobby_caption_ = ui::caption(p, caption);
      lobby_caption_text_ = caption;
      // Inserted at index 0, since "Admit all" is already in the row and belongs to the right of
      // the caption.
      lobby_caption_row_->box_layout()->insertWidget(0, lobby_caption_, 1, Qt::AlignVCenter);
    }
    // Rows are made after this call, maybe once the lists it read were replaced.
    auto rows = std::make_shared<const std::vector<api::Waiting>>(in.lobby);
    waiting_->set_rows(row_keys(in.lobby), [rows, p, on_action](std::size_t index) -> QWidget* {
      return render_waiting_row((*rows)[index], p, on_action);
    });
  }
  // Copies of the function share this one list. Keys and rows come from the same `in.people`, so
  // an index that fits one fits the other.
  auto people = std::make_shared<const std::vector<PersonRow>>(in.people);
  people_->set_rows(row_keys(in.people), [people, p, on_action](std::size_t index) -> QWidget* {
    return render_participant_row((*people)[index], p, on_action);
  });
}

PeoplePanel* render_people_panel(const PeoplePanelInputs& in, SidePanelWidgets& kept, const palette::Palette& p,
                                 const ControlHandler& on_action) {
  return new PeoplePanel(in, kept, p, on_action);
}

QWidget* KeptSidePanel::chat(const ChatPanelInputs& in, const palette::Palette& p, const ControlHandler& on_action) {
  // The chat-off test repeats the one in ChatPanel's constructor and must change with it. After
  // the participants panel chat_ is null, so switching panels leads to a new frame.
  if (frame_ && chat_ && palette_ == p && chat_->chat_off() == (in.chat_off || !in.input) &&
      chat_->input() == in.input) {
    // A kept panel goes on with the handler it was made with; `on_action` is used only when a
    // panel is built.
    chat_->show_messages(in.chat);
    return frame_;
  }
  // Comes before the new panel is made, which takes over the same list and input, and before the
  // members are set, because detach clears them.
  detach();
  chat_ = render_chat_panel(in, kept_, p, on_action);
  // Remembered only when the panel really holds it, so that detach leaves alone an input that is
  // not in the frame.
  input_ = in.chat_off ? nullptr : in.input;
  palette_ = p;
  frame_ = side_panel_frame(chat_, p);
  return frame_;
}

QWidget* KeptSidePanel::people(const PeoplePanelInputs& in, const palette::Palette& p,
                               const ControlHandler& on_action) {
  // The host rights are compared because show_people relies on those the panel was made with.
  if (frame_ && people_ && palette_ == p && people_->host() == in.host) {
    people_->show_people(in);
    return frame_;
  }
  detach();
  people_ = render_people_panel(in, kept_, p, on_action);
  palette_ = p;
  frame_ = side_panel_frame(people_, p);
  return frame_;
}

// Clearing the pointers makes the next chat or people call build a new panel, even when nothing
// else has changed.
void KeptSidePanel::detach() {
  kept_.detach();
  if (input_) {
    input_->hide();
    input_->setParent(nullptr);
  }
  // The frame is the caller's to delete; the next render makes a new one.
  input_ = nullptr;
  frame_ = nullptr;
  chat_ = nullptr;
  people_ = nullptr;
}

}  // namespace kest::meeting
