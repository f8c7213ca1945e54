#pragma once
// The sign-in page: sign in to a Kest server, create an account, ask for a
// password reset, or choose a new password after an admin set a temporary
// one. It ends with one result event: a `Login` once signed in (after the
// warp animation of the hand-over), none when the user goes Back.
// Lives on the UI thread; its requests run on the I/O runtime.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "app/portal/login.hpp"
#include "app/sign_in/sign_in_requests.hpp"
#include "app/sign_in/warp.hpp"
#include "app/sign_in/warp_clock.hpp"
#include "app/ui/box.hpp"
#include "app/ui/view.hpp"

class QScrollArea;

namespace kest::sign_in {

class WarpBackdrop;

// The six inputs in the root view's order: server address, name, e-mail,
// password, new password, new password repeated.
using SignInInputs = std::array<QLineEdit*, 6>;

enum class SignInMode { SignIn, CreateAccount, NewPassword };

// A Login waiting to be handed over, with its animation's running state.
struct Warp {
  portal::Login login;
  std::optional<warp::Started> started;  // none until the render starts it
  std::uint64_t shown = 0;               // slot generation of `picture`
  QImage picture;                        // the picture on screen; null when none yet

  explicit Warp(portal::Login held) : login(std::move(held)) {}
  Warp(const Warp&) = delete;
  Warp& operator=(const Warp&) = delete;
  // A started animation whose Warp goes is told to stop.
  ~Warp();
};

class SignIn : public ui::View {
  Q_OBJECT
 public:
  // Takes over the inputs (they become the page's own) and subscribes to
  // their Enter presses. `clock` times the hand-over animation.
  explicit SignIn(SignInInputs inputs, QWidget* parent = nullptr,
                  std::shared_ptr<const WarpClock> clock = WarpClock::system());
  ~SignIn() override;

  SignInMode mode() const;
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& info() const { return info_; }
  bool busy() const { return busy_; }
  const std::optional<Warp>& warp() const { return warp_; }
  const SignInInputs& inputs() const { return inputs_; }

  // The page's actions (buttons, links and Enter).
  void submit();
  void forgot();
  void switch_mode();
  void back();
  void cancel_new_password();

  // Holds `login` and plays the hand-over animation; the result event
  // carries the Login when it ends.
  void hand_over(portal::Login login);
  // One 16-ms step of the animation: takes a new picture and redraws, or
  // hands the Login over once its time is up. False when the loop ends.
  bool step_warp();

 signals:
  // A `Login` once signed in, none when the user leaves with Back.
  void result(std::optional<kest::portal::Login> login);

 protected:
  void render() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Shows the check's text, or marks the page busy for the request it allows.
  template <class Request>
  bool begin_request(const std::expected<Request, std::string>& checked);
  void submit_sign_in();
  void submit_new_password();
  void start_warp();
  void draw_backdrop();
  void apply_sign_in(api::ApiClient client, std::string kept_password, std::expected<SignedIn, api::ApiError> answer);
  void apply_new_password(std::expected<void, api::ApiError> answer);
  ui::Box* build_form();

  SignInInputs inputs_;
  std::vector<QMetaObject::Connection> subscriptions_;
  std::optional<std::pair<portal::Login, std::string>> pending_;
  std::optional<std::string> error_;
  std::optional<std::string> info_;
  std::optional<Warp> warp_;
  bool creating_ = false;
  bool busy_ = false;

  std::shared_ptr<const WarpClock> clock_;
  QScrollArea* scroll_;         // holds the form; kept across renders (its scroll position)
  ui::Box* content_ = nullptr;  // the scroll area's content, rebuilt by each render
  WarpBackdrop* backdrop_;      // shown while a Warp is held
  QTimer warp_timer_;
};

}  // namespace kest::sign_in
