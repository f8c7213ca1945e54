/*
 * Turns what the user types into a meeting target, or into an error shown in the dialog. A submit
 * reads the inputs and hands them to the form check, which touches no widget; the outcome is
 * either kept as the error for the next render to draw, or emitted as the result. The inputs are
 * made once and outlive the frame, which each render deletes and builds anew around them, so typed
 * text and focus carry over.
 */
#include "app/portal/join_dialog.hpp"

#include <utility>

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/modal.hpp"
#include "app/sign_in/sign_in_layout.hpp"
#include "app/sign_in/sign_in_requests.hpp"
#include "app/store/store.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/display_name.hpp"
#include "app/ui/input.hpp"
#include "core/links/links.hpp"

namespace kest::join_dialog {

namespace {

// The modal frame's width and padding.
constexpr int card_width = 440;
constexpr int card_padding = 24;

}  // namespace

std::string server_missing_error() {
  return "Enter the server the meeting is on, such as " + std::string(sign_in::sample_host) + ".";
}

bool is_link(std::string_view meeting_text) { return meeting_text.find("/j/") != std::string_view::npos; }

// Returns at the first check that fails, so one error shows at a time. Saving the guest name is
// left to submit; the decision only says whether to.
std::expected<JoinDecision, std::string> decide_join(const JoinForm& form, const std::optional<portal::Login>& login) {
  std::optional<links::MeetingLink> link = links::parse_meeting_link(form.meeting);
  if (!link) return std::unexpected(std::string(meeting_text_error));

  std::optional<std::string> address = link->server;
  if (!address) {
    // A link names its server itself; its field is hidden, so the typed
    // server must not stand in for an address the link got wrong.
    if (is_link(form.meeting)) return std::unexpected(std::string(link_server_error));
    // Reached only when the text is not a link, so the server field was on show and its content is
    // what the user meant.
    address = links::normalize_server(form.server);
    if (!address) return std::unexpected(server_missing_error());
  }

  if (form.name.empty()) return std::unexpected(std::string(name_missing_error));
  if (ui::name_too_long(form.name)) return std::unexpected(ui::name_too_long_text());

  const bool same_server = login && *address == login->client.base();
  api::ApiClient client = same_server ? login->client : api::ApiClient(*address, {});
  return JoinDecision{
      .target = meeting::MeetingTarget{.code = std::move(link->code),
                                       .passcode = std::move(link->passcode),
                                       .name = form.name,
                                       .client = std::move(client)},
      .store_guest_name = !login,
  };
}

// ---- the dialog ----

JoinDialog::JoinDialog(std::optional<portal::Login> login, std::optional<std::string> initial, QWidget* parent)
    : ui::View(parent), login_(std::move(login)), initial_(std::move(initial)) {
  setObjectName("join-dialog");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  render_now();
}

// Runs once, from the first render. A sign-in fills in server and name; without one they come from
// the last entry of the saved servers, if there is one, and the saved guest name.
void JoinDialog::make_inputs() {
  const store::Saved& saved = store::Store::global().saved;
  std::string server, name;
  if (login_) {
    server = login_->client.base();
    name = login_->user.name;
  } else {
    if (!saved.servers.empty()) server = saved.servers.back().url;
    name = saved.guest_name;
  }
  link_input_ = ui::new_input("Meeting ID or link", QString::fromStdString(initial_.value_or("")), false);
  server_input_ = ui::new_input(QString::fromUtf8(sign_in::sample_host), QString::fromStdString(server), false);
  name_input_ = ui::new_input("Your name", QString::fromStdString(name), false);
  link_input_->setObjectName("join-link");
  server_input_->setObjectName("join-server");
  name_input_->setObjectName("join-name");
  for (QLineEdit* input : {link_input_, server_input_, name_input_}) {
    input->setParent(this);
    subscriptions_.push_back(connect(input, &QLineEdit::returnPressed, this, &JoinDialog::submit));
  }
  // The server field comes and goes as the meeting text becomes a link.
  connect(link_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Equal means the last render no longer fits the text. With the field shown (true), typing up
    // to "/j/" makes is_link true and asks for a render; after that it is true against false, and
    // further typing asks for none.
    if (is_link(text.toStdString()) == server_shown_) notify();
  });
}

void JoinDialog::showEvent(QShowEvent* event) {
  ui::View::showEvent(event);
  // Only the first showing moves the focus; a later one leaves it where the user put it.
  if (focus_given_) return;
  focus_given_ = true;
  link_input_->setFocus(Qt::OtherFocusReason);
}

void JoinDialog::submit() {
  if (submitted_) return;
  const JoinForm form{ui::input_text(link_input_).toStdString(), ui::input_text(server_input_).toStdString(),
                      ui::input_text(name_input_).toStdString()};
  auto decided = decide_join(form, login_);
  if (!decided) {
    error_ = std::move(decided.error());
    notify();
    return;
  }
  // Saved only once the whole form has passed, so a refused name never replaces the stored one.
  if (decided->store_guest_name) {
    store::Store& store = store::Store::global_mut();
    store.saved.guest_name = form.name;
    store.save();
  }
  // Set before the emit, so a press that arrives while the receivers run is already ignored.
  submitted_ = true;
  emit result(std::move(decided->target));
}

void JoinDialog::close_dialog() { emit result(std::nullopt); }

void JoinDialog::render() {
  if (!link_input_) make_inputs();
  const palette::Palette p = palette::Palette::global();

  // Taken before any input hides: hiding one hands the focus to the next.
  QWidget* focused = nullptr;
  for (QLineEdit* input : {link_input_, server_input_, name_input_}) {
    if (input->hasFocus()) focused = input;
  }
  // The inputs go back to the dialog before the frame is deleted: a widget deletes its children,
  // so any input still inside would go with it and leave its pointer dangling. On the first render
  // frame_ is null and the delete does nothing.
  for (QLineEdit* input : {link_input_, server_input_, name_input_}) {
    input->hide();
    input->setParent(this);
  }
  delete frame_;

  auto* frame = new modal::Frame(p, "Join a meeting", card_width);
  connect(frame, &modal::Frame::close_requested, this, &JoinDialog::close_dialog);
  auto* fields = new ui::Box;
  fields->set_column(14);
  fields->add(ui::field(p, "Meeting ID or link", link_input_));
  server_shown_ = !is_link(link_input_->text().toStdString());
  if (server_shown_) fields->add(ui::field(p, "Server", server_input_));
  fields->add(ui::field(p, "Your name", name_input_));
  if (error_) {
    ui::Box* note = ui::error_note(p, QString::fromStdString(*error_));
    const QMargins padding = note->box_layout()->contentsMargins();
    // The text's width is the card less its own padding and the note's: with 12 px on each side of
    // the note, 440 - 48 - 24 = 368.
    sign_in::keep_wrapped_height(note->findChild<ui::Label*>(),
                                 card_width - 2 * card_padding - padding.left() - padding.right());
    fields->add(note);
  }
  frame->add_body(fields);

  auto* actions = new ui::Box;
  actions->set_row();
  actions->box_layout()->addStretch(1);
  ui::Box* join = ui::primary_button(p, "join-submit", "Join", false);
  join->setFixedWidth(120);
  connect(join, &ui::Box::clicked, this, &JoinDialog::submit);
  actions->add(join);
  frame->add_body(actions);

  layout()->addWidget(frame);
  frame_ = frame;
  // An input still parented to the dialog was not placed in the new frame, as the server field for
  // a link; it stays hidden and must not take the focus back.
  for (QLineEdit* input : {link_input_, server_input_, name_input_}) {
    if (input->parentWidget() != this) input->show();
  }
  if (focused && focused->parentWidget() != this) focused->setFocus(Qt::OtherFocusReason);
}

}  // namespace kest::join_dialog
