#pragma once
// PLACEHOLDER of the join dialog: it stands in for the real dialog until that
// view is built, and offers only what the root view uses of it: the `Login`
// and text it was made with, its card that keeps presses from the backdrop,
// and its result event; its one action is closing.

#include <optional>
#include <string>

#include <QWidget>

#include "app/meeting/meeting_placeholder.hpp"
#include "app/portal/login.hpp"

namespace kest::join_dialog {

class JoinDialog : public QWidget {
  Q_OBJECT
 public:
  JoinDialog(std::optional<portal::Login> login, std::optional<std::string> initial, QWidget* parent = nullptr);

  const std::optional<portal::Login>& login() const { return login_; }
  const std::optional<std::string>& initial() const { return initial_; }

  // The frame's close button: emits the empty result.
  void close_dialog();

 signals:
  // A target when the user joins, none when the dialog is closed.
  void result(std::optional<kest::meeting::MeetingTarget> target);

 private:
  std::optional<portal::Login> login_;
  std::optional<std::string> initial_;
};

}  // namespace kest::join_dialog
