#pragma once
// The join dialog: a meeting ID or link, the server it is on and a name
// become a `MeetingTarget` for the shell to open. The dialog sends nothing;
// it only builds or reuses the server's client for the meeting window.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaObject>

#include "app/meeting/meeting_target.hpp"
#include "app/portal/login.hpp"
#include "app/ui/view.hpp"

class QLineEdit;

namespace kest::join_dialog {

inline constexpr std::string_view meeting_text_error = "Enter a meeting ID (nine digits or more) or a meeting link.";
inline constexpr std::string_view name_missing_error = "Enter your name to join.";
// "Enter the server the meeting is on, such as kest.example.org."
std::string server_missing_error();
// A link whose own address is not an http or https server.
inline constexpr std::string_view link_server_error =
    "That link's server address isn't an http or https address. Check the link.";

// The three fields, each trimmed of white space at both ends.
struct JoinForm {
  std::string meeting;
  std::string server;
  std::string name;
};

struct JoinDecision {
  meeting::MeetingTarget target;
  bool store_guest_name = false;  // joined without a sign-in: the name becomes the guest name
};

// Checks the form in the order meeting text, server, name, and builds the
// target: a link's own server wins over the server field; with a sign-in on
// the same server (byte for byte) its client and session are shared, any
// other server gets a new client without cookies.
std::expected<JoinDecision, std::string> decide_join(const JoinForm& form, const std::optional<portal::Login>& login);

// Whether the typed meeting text is a link, which carries its own server (the
// server field is not shown then).
bool is_link(std::string_view meeting_text);

// The dialog, held in the root view's modal slot. UI thread only.
class JoinDialog : public ui::View {
  Q_OBJECT
 public:
  // `login`: the portal's sign-in when the portal is the page; `initial`: the
  // text for the meeting field. The inputs are made by the first render.
  JoinDialog(std::optional<portal::Login> login, std::optional<std::string> initial, QWidget* parent = nullptr);

  const std::optional<portal::Login>& login() const { return login_; }
  const std::optional<std::string>& initial() const { return initial_; }
  const std::optional<std::string>& error() const { return error_; }

  // "join-submit" and Enter in any input: emits the target, or shows why not.
  void submit();
  // The frame's close button: emits the empty result.
  void close_dialog();

 signals:
  // A target when the user joins, none when the dialog is closed.
  void result(std::optional<kest::meeting::MeetingTarget> target);

 protected:
  void render() override;
  void showEvent(QShowEvent* event) override;

 private:
  void make_inputs();

  std::vector<QMetaObject::Connection> subscriptions_;
  std::optional<portal::Login> login_;
  std::optional<std::string> initial_;
  std::optional<std::string> error_;
  QLineEdit* link_input_ = nullptr;
  QLineEdit* server_input_ = nullptr;
  QLineEdit* name_input_ = nullptr;
  QWidget* frame_ = nullptr;  // the modal frame, rebuilt by each render
  bool server_shown_ = true;  // whether the last render showed the server field
  bool focus_given_ = false;  // the meeting input got the focus once shown
  bool submitted_ = false;    // a target was emitted: further presses do nothing
};

}  // namespace kest::join_dialog
