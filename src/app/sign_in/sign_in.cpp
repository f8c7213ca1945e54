/*
 * Runs the sign-in page as a small state machine whose form is rebuilt from its state. An action
 * checks the typed text, marks the page busy and starts a request; the answer then sets an error,
 * asks for a new password or holds a finished Login in a Warp. Rendering starts that Warp's
 * animation, and a timer steps it until the Login leaves through the result signal. While a
 * temporary password is being replaced, the signed-in Login and the old password wait together in
 * `pending_`.
 */
#include "app/sign_in/sign_in.hpp"

#include <climits>
#include <utility>

#include <QApplication>
#include <QScrollArea>

#include "app/sign_in/backdrop_timeline.hpp"
#include "app/sign_in/sign_in_layout.hpp"
#include "app/sign_in/warp_backdrop.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "app/ui/scroll_area.hpp"
#include "core/rt/runtime.hpp"

namespace kest::sign_in {
namespace {

// Indexes into SignInInputs; the order must match the order in which the caller fills that array.
enum Input { server_input, name_input, email_input, password_input, new_password_input, confirm_input };

// The main window reports system-drawn decorations, so its corners are
// never rounded by the program (see the window bar).
constexpr bool window_draws_rounded_corners = false;

std::string trimmed(const QLineEdit* input) { return ui::input_text(input).toStdString(); }
// Used for passwords, where spaces at either end may belong to the password and must reach the
// server.
std::string as_typed(const QLineEdit* input) { return input->text().toStdString(); }

// A frame as a picture that owns its bytes; none when it has too few bytes
// for its size or a side too large to draw.
std::optional<QImage> picture_of(warp::WarpFrame frame) {
  const std::uint64_t width = frame.width, height = frame.height;
  // Keeping the width within INT_MAX / 4 lets the bytes of a row, four per pixel, fit an int as
  // well.
  if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return std::nullopt;
  // Dividing avoids the overflow that width * height * 4 could have. A 2 × 2 frame needs 16 bytes:
  // 16 / 4 / 2 is 2 and passes, while 15 bytes give 1 and are refused.
  if (frame.pixels.size() / 4 / width < height) return std::nullopt;
  // QImage does not copy the buffer it is given, so the bytes move to the heap and the cleanup
  // function frees them with the last image that shares them.
  auto* bytes = new std::vector<std::uint8_t>(std::move(frame.pixels));
  // Blue, green, red, alpha in memory is 0xAARRGGBB on this little-endian
  // machine; alpha is always 255.
  return QImage(
      bytes->data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width * 4),
      QImage::Format_RGB32, [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, bytes);
}

// A note with its wrapped text's height at the form's width.
ui::Box* note_at_form_width(ui::Box* note) {
  // The label has only the width inside the note's padding: 12 px on each side, for example, would
  // leave 356 of the 380 px.
  const QMargins padding = note->box_layout()->contentsMargins();
  keep_wrapped_height(note->findChild<ui::Label*>(), form_width - padding.left() - padding.right());
  return note;
}

}  // namespace

// The flag is shared with the running animation, so setting it is enough and the UI thread does
// not wait here.
Warp::~Warp() {
  if (started) started->stop->store(true, std::memory_order_release);
}

SignIn::SignIn(SignInInputs inputs, QWidget* parent, std::shared_ptr<const WarpClock> clock)
    : ui::View(parent),
      inputs_(inputs),
      clock_(std::move(clock)),
      scroll_(new QScrollArea(this)),
      backdrop_(new WarpBackdrop(this)) {
  setObjectName("sign-in-page");
  scroll_->setObjectName("sign-in-scroll");
  ui::make_plain_vertical(scroll_);
  backdrop_->hide();
  // Each input starts as a hidden child of the page; a render moves the ones its mode needs into
  // the form. Enter in any of them acts like the main button.
  for (QLineEdit* input : inputs_) {
    input->setParent(this);
    input->hide();
    subscriptions_.push_back(connect(input, &QLineEdit::returnPressed, this, &SignIn::submit));
  }
  warp_timer_.setInterval(16);
  connect(&warp_timer_, &QTimer::timeout, this, [this] {
    if (!step_warp()) warp_timer_.stop();
  });
  // Comes last because building the form uses the inputs, the scroll area and the backdrop
  // prepared above.
  render_now();
}

SignIn::~SignIn() = default;

// A pending Login wins over `creating_`, which keeps its value meanwhile, so cancelling the new
// password returns to the form the user came from.
SignInMode SignIn::mode() const {
  if (pending_) return SignInMode::NewPassword;
  return creating_ ? SignInMode::CreateAccount : SignInMode::SignIn;
}

// ---- actions ----

template <class Request>
bool SignIn::begin_request(const std::expected<Request, std::string>& checked) {
  // On success the page stays busy until the answer's handler clears `busy_`, so each handler must
  // do that on both its paths. On failure no request starts and the caller has to return.
  if (checked) {
    busy_ = true;
    error_.reset();
  } else {
    error_ = checked.error();
  }
  notify();
  return checked.has_value();
}

void SignIn::submit() {
  // Enter arrives here directly from the inputs, so a second press during a request or the
  // animation has to be dropped here.
  if (busy_ || warp_) return;
  if (pending_) {
    submit_new_password();
  } else {
    submit_sign_in();
  }
}

void SignIn::submit_sign_in() {
  auto request = check_sign_in({.server = trimmed(inputs_[server_input]),
                                .name = trimmed(inputs_[name_input]),
                                .email = trimmed(inputs_[email_input]),
                                .password = as_typed(inputs_[password_input]),
                                .creating = creating_});
  if (!begin_request(request)) return;
  api::ApiClient client(request->address, {});
  // Copied before the request is moved into the task. If the server reports a temporary password,
  // this copy is later sent as the current one.
  std::string kept_password = request->password;
  rt::io(
      sign_in_task(client, std::move(*request)), this,
      [this, client, kept_password = std::move(kept_password)](std::expected<SignedIn, api::ApiError> answer) mutable {
        apply_sign_in(std::move(client), std::move(kept_password), std::move(answer));
      });
}

void SignIn::submit_new_password() {
  // The password typed at sign-in is the current password here, so the user need not enter it
  // again.
  auto body =
      check_new_password(pending_->second, as_typed(inputs_[new_password_input]), as_typed(inputs_[confirm_input]));
  if (!begin_request(body)) return;
  rt::io(new_password_task(pending_->first.client, std::move(*body)), this,
         [this](std::expected<void, api::ApiError> answer) { apply_new_password(std::move(answer)); });
}

void SignIn::forgot() {
  if (busy_) return;
  auto request = check_forgot(trimmed(inputs_[server_input]), trimmed(inputs_[email_input]));
  if (!begin_request(request)) return;
  // Cleared only once the check has passed, so a refused attempt leaves the earlier notice in
  // place.
  info_.reset();
  rt::io(forgot_task(api::ApiClient(request->address, {}), std::move(request->email)), this,
         [this](std::expected<std::string, api::ApiError> answer) {
           busy_ = false;
           if (answer)
             info_ = std::move(*answer);
           else
             error_ = answer.error().text();
           notify();
         });
}

// The typed text stays in the inputs; only the messages, which belonged to the other form, go.
void SignIn::switch_mode() {
  creating_ = !creating_;
  error_.reset();
  info_.reset();
  notify();
}

void SignIn::back() { emit result(std::nullopt); }

// Drops the held Login and the kept password; the next form is the one `creating_` selects.
void SignIn::cancel_new_password() {
  pending_.reset();
  error_.reset();
  notify();
}

// ---- answers ----

void SignIn::apply_sign_in(api::ApiClient client, std::string kept_password,
                           std::expected<SignedIn, api::ApiError> answer) {
  busy_ = false;
  if (!answer) {
    error_ = answer.error().text();
    notify();
    return;
  }
  portal::Login login{.server_name = std::move(answer->server_name), .user = std::move(answer->user), .client = client};
  // Signed in, but not finished: the Login is held back until the user has replaced the temporary
  // password.
  if (login.user.temporary_password) {
    pending_.reset();
    pending_.emplace(std::move(login), std::move(kept_password));
    notify();
    return;
  }
  hand_over(std::move(login));
}

void SignIn::apply_new_password(std::expected<void, api::ApiError> answer) {
  busy_ = false;
  // `pending_` is left alone on an error, so the user can correct the new password and try again.
  if (!answer) {
    error_ = answer.error().text();
    notify();
    return;
  }
  portal::Login login = std::move(pending_->first);
  pending_.reset();
  // The answer carries no user data, so the flag in the held Login is updated by hand.
  login.user.temporary_password = false;
  hand_over(std::move(login));
}

// ---- the hand-over animation ----

void SignIn::hand_over(portal::Login login) {
  // Built in place because a Warp cannot be copied. A Warp already held is destroyed first, which
  // stops its animation.
  warp_.emplace(std::move(login));
  notify();
}

// The picture's size is fixed at this moment: a 1000 × 700 page at pixel ratio 2 gets an 800 × 560
// picture, and later resizes do not change it.
void SignIn::start_warp() {
  const auto size = backdrop::warp_picture_size(static_cast<float>(width()), static_cast<float>(height()),
                                                static_cast<float>(devicePixelRatioF()));
  warp_->started =
      warp::spawn(size.width, size.height, backdrop::warp_colour(palette::Palette::global().accent), clock_);
  warp_timer_.start();
}

bool SignIn::step_warp() {
  if (!warp_) return false;
  // The Warp is held but no render has started it yet, so the loop keeps waiting.
  if (!warp_->started) return true;
  warp::FrameSlot& slot = *warp_->started->frames;
  // Read before the frame is taken. If a newer frame arrives in between, `shown` holds the older
  // number and the next step looks again instead of missing a change.
  const std::uint64_t generation = slot.generation();
  if (warp_->picture.isNull() || generation != warp_->shown) {
    if (auto frame = slot.take()) {
      if (auto picture = picture_of(std::move(*frame))) {
        warp_->picture = std::move(*picture);  // the previous picture is freed here
        warp_->shown = generation;
      }
    }
  }
  // At 16 ms a step this branch runs for about 128 steps before the 2.05 s are over.
  if (seconds_since(warp_->started->started, clock_->now()) < backdrop::hand_over) {
    draw_backdrop();
    return true;
  }
  // Moved out first, because the reset below destroys the Warp that holds it.
  portal::Login login = std::move(warp_->login);
  warp_.reset();  // stops the thread and frees the picture
  backdrop_->show_frame(0, QImage(), 0);
  emit result(std::move(login));
  notify();
  return false;
}

void SignIn::draw_backdrop() {
  if (!warp_) {
    backdrop_->hide();
    scroll_->show();
    return;
  }
  const float t = warp_->started ? seconds_since(warp_->started->started, clock_->now()) : 0.0f;
  const float form = backdrop::form_opacity(warp_->started.has_value(), t);
  // The form is fully faded 0.25 s after the start, and from then on the scroll area is hidden.
  scroll_->setVisible(form > 0);
  if (content_) content_->set_opacity(form);
  backdrop_->setGeometry(rect());
  backdrop_->show_frame(t, warp_->picture, backdrop::corner_radius(window_draws_rounded_corners));
  backdrop_->show();
  // Keeps the backdrop above the scroll area, its sibling.
  backdrop_->raise();
}

// ---- render ----

ui::Box* SignIn::build_form() {
  const palette::Palette p = palette::Palette::global();
  const SignInMode shown = mode();
  const QString title = shown == SignInMode::NewPassword     ? "Choose your password"
                        : shown == SignInMode::CreateAccount ? "Create an account"
                                                             : "Sign in";
  ui::Box* form = form_head(p, title);
  if (shown == SignInMode::NewPassword) {
    ui::Label* hint = ui::hint(p, QString::fromStdString(pending_->first.user.email) +
                                      " has a temporary password from an admin. Choose your own to go on.");
    keep_wrapped_height(hint, form_width);
    form->add(hint);
    form->add(ui::field(p, "New password", inputs_[new_password_input]));
    form->add(ui::field(p, "Confirm password", inputs_[confirm_input]));
  } else {
    form->add(ui::field(p, "Server", inputs_[server_input]));
    if (shown == SignInMode::CreateAccount) form->add(ui::field(p, "Your name", inputs_[name_input]));
    form->add(ui::field(p, "Email", inputs_[email_input]));
    // The forgotten-password link sits 6 px closer to the password field
    // than the column's gap.
    auto* password = new ui::Box;
    // 16 - 6 leaves a gap of 10 px.
    password->set_column(form_gap - 6);
    password->add(ui::field(p, "Password", inputs_[password_input]));
    if (shown == SignInMode::SignIn) {
      ui::Box* forgot_link = forgot_row(p);
      // Found by object name, so "forgot" here must match the name set in forgot_row;
      // "switch-mode" below depends on switch_line in the same way.
      connect(forgot_link->findChild<ui::Box*>("forgot"), &ui::Box::clicked, this, &SignIn::forgot);
      password->add(forgot_link);
    }
    form->add(password);
  }
  if (error_) form->add(note_at_form_width(ui::error_note(p, QString::fromStdString(*error_))));
  // A reset notice is kept but not shown while a new password is being chosen.
  if (info_ && shown != SignInMode::NewPassword)
    form->add(note_at_form_width(ui::info_note(p, QString::fromStdString(*info_))));

  const bool choose = shown == SignInMode::NewPassword;
  const QString label = busy_                                ? QString::fromUtf8("One moment…")
                        : choose                             ? "Set the password"
                        : shown == SignInMode::CreateAccount ? "Create account"
                                                             : "Sign in";
  ui::Box* button = ui::primary_button(p, choose ? "choose" : "sign-in", label, busy_);
  connect(button, &ui::Box::clicked, this, &SignIn::submit);
  form->add(button);

  if (!choose) {
    const bool creating = shown == SignInMode::CreateAccount;
    ui::Box* line =
        switch_line(p, creating ? "Have an account?" : "New here?", creating ? "Sign in" : "Create an account");
    connect(line->findChild<ui::Box*>("switch-mode"), &ui::Box::clicked, this, &SignIn::switch_mode);
    form->add(line);
  }
  ui::Box* back_link = back_button(p);
  // While choosing a password, Back only drops the pending Login and stays on the page; otherwise
  // it ends the page with an empty result.
  connect(back_link, &ui::Box::clicked, this, choose ? &SignIn::cancel_new_password : &SignIn::back);
  form->add(back_link, Qt::AlignHCenter);
  return form;
}

void SignIn::render() {
  if (warp_ && !warp_->started) start_warp();

  // The inputs keep their text, caret and focus across the rebuild.
  QWidget* focused = nullptr;
  // The focused input is noted before the hiding below, which would take its focus away.
  for (QLineEdit* input : inputs_) {
    if (input->hasFocus()) focused = input;
  }
  // The inputs must be back under the page before the old content is deleted, or they would be
  // deleted with it as its children.
  for (QLineEdit* input : inputs_) {
    input->hide();
    input->setParent(this);
  }
  // On the first render there is no widget to take, and deleting null does nothing.
  delete scroll_->takeWidget();

  content_ = new ui::Box;
  content_->setObjectName("sign-in-content");
  content_->set_column();
  content_->set_padding(24, 46);  // clear of the window bar strip when the form overflows
  content_->box_layout()->addStretch(1);
  content_->add(build_form(), Qt::AlignHCenter);
  content_->box_layout()->addStretch(1);
  scroll_->setWidget(content_);
  // An input whose parent is no longer the page was placed in the form by build_form; the rest
  // stay hidden.
  for (QLineEdit* input : inputs_) {
    if (input->parentWidget() != this) input->show();
  }
  // Focus is restored only if the new form still has that input, so switching modes may drop it.
  if (focused && focused->parentWidget() != this) focused->setFocus(Qt::OtherFocusReason);
  // A render can fall in the middle of the animation, and the new content needs the opacity of
  // that moment.
  draw_backdrop();
}

void SignIn::resizeEvent(QResizeEvent*) {
  // No layout manages these two children, so their geometry follows the page by hand. A hidden
  // backdrop gets its geometry when draw_backdrop shows it.
  scroll_->setGeometry(rect());
  if (backdrop_->isVisible()) backdrop_->setGeometry(rect());
}

}  // namespace kest::sign_in
