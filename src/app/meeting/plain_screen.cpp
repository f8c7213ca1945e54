/*
 * Draws the meeting by throwing away the whole widget tree and building a new one from the view's
 * state, with the phase deciding which body is shown. The name, passcode and chat inputs are the
 * exception: the view's state owns them, they are created when first needed, and each new tree
 * borrows them. They must therefore be detached before a tree is deleted. User input goes to the
 * view's methods, and the view's changed signal leads back to a redraw.
 */
#include "app/meeting/plain_screen.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"

namespace kest::meeting {
namespace {

// The label is returned without a parent; the column it is added to takes it over.
ui::Label* line(const QString& id, const std::string& text) {
  auto* label = new ui::Label(QString::fromStdString(text));
  label->setObjectName(id);
  label->set_wrap(true);
  return label;
}

// Re-parents an input the view keeps, so that its text and focus survive.
QLineEdit* kept(QLineEdit* input) {
  input->show();
  return input;
}

}  // namespace

PlainMeetingScreen::PlainMeetingScreen(MeetingView& view, QWidget* parent) : ui::View(parent), view_(view) {
  setObjectName("meeting-screen");
  // render() adds each tree through layout(), so the layout has to exist before the first draw.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&view_, &MeetingView::changed, this, &PlainMeetingScreen::notify);
  render_now();
}

PlainMeetingScreen::~PlainMeetingScreen() {
  // The kept inputs belong to the view, not to the tree deleted with this.
  MeetingState& state = view_.state();
  // This has to happen in the destructor's body, since the QWidget base deletes the remaining
  // children afterwards and the state's pointers would be left dangling. It also means that the
  // view must still be alive here.
  for (QLineEdit* input : {state.name_input.get(), state.passcode_input.get(), state.chat_input.get()})
    if (input) input->setParent(nullptr);
}

void PlainMeetingScreen::render() {
  MeetingState& state = view_.state();
  // Detaching comes before the delete below; otherwise the old tree would destroy inputs that the
  // state still owns. Inputs not created yet are null and skipped.
  for (QLineEdit* input : {state.name_input.get(), state.passcode_input.get(), state.chat_input.get()})
    if (input) input->setParent(nullptr);
  // On the first draw tree_ is null and the delete does nothing. Later, deleting the widget also
  // takes it out of the layout, so the layout holds one tree at a time.
  delete tree_;
  tree_ = body();
  layout()->addWidget(tree_);
}

QWidget* PlainMeetingScreen::body() {
  auto* column = (new ui::Box)->set_column(12)->set_padding(24, 24);
  column->setObjectName("meeting-body");
  const MeetingState& state = view_.state();
  const MeetingPhase& shown = state.phase;
  if (std::holds_alternative<phase::Loading>(shown)) {
    column->add(line("meeting-loading", "Loading the meeting…"));
  } else if (std::holds_alternative<phase::PreJoin>(shown) || std::holds_alternative<phase::Joining>(shown)) {
    // Both phases share the form, so what the user typed stays in view while the join is under
    // way.
    column->add(prejoin());
  } else if (const auto* waiting = std::get_if<phase::Waiting>(&shown)) {
    column->add(line("meeting-waiting", "Waiting to be let in"));
    column->add(line("meeting-waiting-text", waiting->text));
  } else if (std::holds_alternative<phase::WaitingForHost>(shown)) {
    column->add(line("meeting-waiting-host", "Waiting for the host to start the meeting"));
  } else if (std::holds_alternative<phase::InCall>(shown)) {
    column->add(in_call());
  } else if (const auto* ended = std::get_if<phase::Ended>(&shown)) {
    column->add(line("meeting-ended-title", ended->title));
    column->add(line("meeting-ended-detail", ended->detail));
  }
  // Notices stand below the body in every phase, including after the meeting has ended.
  column->add(notices());
  column->box_layout()->addStretch(1);
  return column;
}

QWidget* PlainMeetingScreen::prejoin() {
  const palette::Palette p = palette::Palette::global();
  MeetingState& state = view_.state();
  auto* form = (new ui::Box)->set_column(10);
  if (state.config) form->add(line("prejoin-topic", state.config->topic));
  // The target's name is only the starting text: later draws find the input in place and keep what
  // was typed. Connecting inside this branch also gives Return a single connection to join(),
  // however often the form is redrawn.
  if (!state.name_input) {
    state.name_input.reset(ui::new_input("Your name", QString::fromStdString(state.target.name), false));
    state.name_input->setObjectName("prejoin-name");
    connect(state.name_input.get(), &QLineEdit::returnPressed, &view_, &MeetingView::join);
  }
  form->add(ui::field(p, "Your name", kept(state.name_input.get())));
  // The passcode field waits for the loaded configuration to ask for it. Until then a passcode
  // from the target stays in state.target and is not shown.
  if (state.config && state.config->needs_passcode) {
    if (!state.passcode_input) {
      state.passcode_input.reset(ui::new_input("Passcode", QString::fromStdString(state.target.passcode), false));
      state.passcode_input->setObjectName("prejoin-passcode");
      connect(state.passcode_input.get(), &QLineEdit::returnPressed, &view_, &MeetingView::join);
    }
    form->add(ui::field(p, "Passcode", kept(state.passcode_input.get())));
  }
  if (state.prejoin_error) form->add(ui::error_note(p, QString::fromStdString(*state.prejoin_error)));
  auto* mic = ui::secondary_button(p, "prejoin-mic", state.mic_on ? "Microphone on" : "Microphone off");
  connect(mic, &ui::Box::clicked, &view_, &MeetingView::toggle_mic);
  auto* cam = ui::secondary_button(p, "prejoin-cam", state.cam_on ? "Camera on" : "Camera off");
  connect(cam, &ui::Box::clicked, &view_, &MeetingView::toggle_video);
  form->add((new ui::Box)->set_row(8)->add(mic)->add(cam), Qt::AlignLeft);
  // Joining changes the button's text and is also passed to the button as a flag.
  const bool joining = std::holds_alternative<phase::Joining>(state.phase);
  auto* join = ui::primary_button(p, "join-now", joining ? "Joining…" : "Join now", joining);
  connect(join, &ui::Box::clicked, &view_, &MeetingView::join);
  form->add(join, Qt::AlignLeft);
  return form;
}

QWidget* PlainMeetingScreen::in_call() {
  const palette::Palette p = palette::Palette::global();
  MeetingState& state = view_.state();
  auto* column = (new ui::Box)->set_column(8);
  column->add(ui::caption(p, "People"));
  // A long list is cut: this screen only shows that the call is running.
  constexpr std::size_t shown = 12;
  // The list is cut from its end: of 20 people, the first 12 are shown.
  for (std::size_t i = 0; i < state.participants.size() && i < shown; ++i) {
    const MeetingParticipant& person = state.participants[i];
    column->add(line("person-" + QString::fromStdString(person.identity),
                     person.name + (person.is_me ? " (you)" : "") + (person.speaking ? " · speaking" : "")));
  }
  column->add(ui::caption(p, "Chat"));
  const auto messages = state.chat.messages();
  // The chat keeps its newest lines instead: 30 messages start at index 18, and 5 start at 0. The
  // comparison comes first because the sizes are unsigned and 5 - 12 would wrap to a huge index.
  for (std::size_t i = messages.size() > shown ? messages.size() - shown : 0; i < messages.size(); ++i)
    column->add(line("chat-" + QString::number(messages[i].id), messages[i].from_name + ": " + messages[i].body));
  if (!state.chat_input) {
    state.chat_input.reset(ui::new_input("Message everyone", "", false));
    state.chat_input->setObjectName("chat-input");
    connect(state.chat_input.get(), &QLineEdit::returnPressed, &view_, &MeetingView::on_chat_enter);
  }
  column->add(kept(state.chat_input.get()));
  auto* leave = ui::secondary_button(p, "btn-leave", "Leave");
  // The false means that only this user leaves; the meeting is not ended for all.
  connect(leave, &ui::Box::clicked, &view_, [this] { view_.hang_up(false); });
  column->add(leave, Qt::AlignLeft);
  return column;
}

QWidget* PlainMeetingScreen::notices() {
  auto* column = (new ui::Box)->set_column(4);
  int index = 0;
  // The number is the position in this draw, so an object name such as notice-0 can pass to
  // another notice once an earlier one is gone.
  for (const Notice& notice : view_.state().notices)
    column->add(line("notice-" + QString::number(index++), notice.text));
  return column;
}

}  // namespace kest::meeting
