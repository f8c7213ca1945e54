/*
 * Shows a fixed frame with a notice in place of a form. It is built once in the constructor, and
 * the frame's close request leads to close_dialog(), the one place here that emits an event.
 */
#include "app/portal/schedule_dialog_placeholder.hpp"

#include <QVBoxLayout>

#include "app/ui/modal.hpp"
#include "app/ui/placeholder_page.hpp"

namespace kest::schedule_dialog {

ScheduleDialog::ScheduleDialog(portal::Login login, bool theater, QWidget* parent)
    : QWidget(parent), login_(std::move(login)), theater_(theater) {
  setObjectName("schedule-dialog");
  const auto palette = palette::Palette::global();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new modal::Frame(palette, theater ? "Schedule a theater" : "Schedule a meeting", 520);
  frame->add_body(ui::placeholder_body(palette, "Schedule dialog", "Scheduling is not available yet."));
  connect(frame, &modal::Frame::close_requested, this, &ScheduleDialog::close_dialog);
  // The frame was made without a parent; adding it to the layout makes it a child of this dialog,
  // which then deletes it.
  layout->addWidget(frame);
}

void ScheduleDialog::close_dialog() { emit schedule_event(ScheduleDialogEvent::Closed); }

}  // namespace kest::schedule_dialog
