#pragma once
// PLACEHOLDER of the schedule dialog: it stands in for the real dialog until
// that view is built, and offers only what the root view uses of it: the
// `Login` and theater flag it was made with, its card that keeps presses from
// the backdrop, and its event; its one action is closing.

#include <cstdint>

#include <QWidget>

#include "app/portal/portal_placeholder.hpp"

namespace kest::schedule_dialog {

// 0 after the new meeting was saved, 1 when the dialog was closed.
enum class ScheduleDialogEvent : std::uint8_t { Saved = 0, Closed = 1 };

class ScheduleDialog : public QWidget {
  Q_OBJECT
 public:
  ScheduleDialog(portal::Login login, bool theater, QWidget* parent = nullptr);

  const portal::Login& login() const { return login_; }
  bool theater() const { return theater_; }

  // The frame's close button: emits Closed.
  void close_dialog();

 signals:
  void schedule_event(kest::schedule_dialog::ScheduleDialogEvent event);

 private:
  portal::Login login_;
  bool theater_;
};

}  // namespace kest::schedule_dialog
