/*
 * Runs the form for a new meeting: the switches and the save state live in fields, and render()
 * builds the whole frame anew from them. The five line edits are the exception; they are made once
 * and moved from the old frame into the new one. Each switch changes its flag and calls notify().
 * save() turns the texts and flags into a request body, sends it and reports success through
 * schedule_event, while a failed check or request leaves its message in error_ for the next
 * render.
 */
#include "app/portal/schedule_dialog.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/modal.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"
#include "core/rt/runtime.hpp"

namespace kest::schedule_dialog {
namespace {

// A switch row: a 34 by 20 track with its knob at the end when on, then the
// label; a press anywhere on the row toggles.
ui::Box* toggle(const palette::Palette& p, const QString& id, const QString& label, bool on) {
  auto* row = new ui::Box;
  row->setObjectName(id);
  row->set_row(12)->set_padding(0, 6)->set_clickable(true);
  auto* track = new ui::Box;
  track->setObjectName(id + "-track");
  track->setFixedSize(34, 20);
  track->set_row(0)->set_padding(2, 2)->set_radius(ui::round_radius)->set_fill(on ? p.accent : p.border_strong);
  auto* knob = new ui::Box;
  knob->setFixedSize(16, 16);
  knob->set_radius(ui::round_radius)->set_fill(on ? p.on_accent : QColor(Qt::white));
  // The stretch takes the free 14 pixels (34 wide, less 2 of padding on each side and the 16 of
  // the knob), so its place before or after the knob decides the side.
  if (on) track->box_layout()->addStretch(1);
  track->add(knob, Qt::AlignVCenter);
  if (!on) track->box_layout()->addStretch(1);
  row->add(track, Qt::AlignVCenter);
  auto* text = new ui::Label(label);
  QFont font = text->font();
  ui::set_font_px(font, 14);
  font.setWeight(QFont::Medium);
  text->setFont(font);
  row->add(text, Qt::AlignVCenter, 1);
  return row;
}

// The name sent as the meeting's "timezone"; a clock without a zone counts as UTC.
std::string zone_name(const ui::LocalClock& clock) {
  return clock.zone ? std::string(clock.zone->name()) : std::string("UTC");
}

}  // namespace

ScheduleDialog::ScheduleDialog(portal::Login login, bool theater, QWidget* parent)
    : ui::View(parent), login_(std::move(login)), services_(portal::Services::global()) {
  setObjectName("schedule-dialog");
  flags_.theater = theater;
  // Made once here and not in render(), so a redraw neither replaces the passcode nor overwrites
  // what was typed.
  const auto start = portal::starting_texts(login_.user.name, theater, services_.clock);
  // This order and that of the ids below must match the Input enum, whose values index inputs_.
  const std::array<const std::string*, 5> texts = {&start.topic, &start.date, &start.time, &start.minutes,
                                                   &start.passcode};
  const std::array<const char*, 5> ids = {"schedule-topic", "schedule-date", "schedule-time", "schedule-minutes",
                                          "schedule-passcode"};
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    inputs_[i].reset(ui::new_input("", QString::fromStdString(*texts[i]), false));
    inputs_[i]->setObjectName(ids[i]);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  render_now();
}

ScheduleDialog::~ScheduleDialog() {
  // Without a parent the inputs are left to their handles; otherwise Qt would also delete them as
  // children of the frame.
  for (auto& input : inputs_) input->setParent(nullptr);
}

portal::ScheduleTexts ScheduleDialog::texts() const {
  auto text = [this](Input which) { return inputs_[which]->text().toStdString(); };
  return portal::ScheduleTexts{.topic = text(Topic),
                               .date = text(Date),
                               .time = text(Time),
                               .minutes = text(Minutes),
                               .passcode = text(Passcode)};
}

void ScheduleDialog::toggle_theater() {
  const bool was = flags_.theater;
  flags_.theater = !was;
  const std::string& name = login_.user.name;
  // Only an untouched default follows the switch: "Ann's Meeting" becomes "Ann's Theater", while a
  // topic the user typed stays. The comparison needs the flag's old value, hence `was`.
  if (portal::trimmed(inputs_[Topic]->text().toStdString()) == portal::default_topic(name, was))
    inputs_[Topic]->setText(QString::fromStdString(portal::default_topic(name, flags_.theater)));
  notify();
}

void ScheduleDialog::toggle_anytime() {
  flags_.anytime = !flags_.anytime;
  notify();
}

void ScheduleDialog::toggle_lobby() {
  flags_.lobby = !flags_.lobby;
  notify();
}

void ScheduleDialog::save() {
  // One request at a time: a second press while an answer is pending would create a second
  // meeting.
  if (busy_) return;
  auto body = portal::meeting_body(texts(), flags_, zone_name(services_.clock));
  // A failed check ends here, before busy_ is set, so the form can be corrected and saved again at
  // once.
  if (!body) {
    error_ = body.error();
    notify();
    return;
  }
  busy_ = true;
  notify();
  rt::io(login_.client.create_meeting(std::move(*body)), this,
         [this](std::expected<api::Meeting, api::ApiError> answer) {
           // Cleared on both outcomes, so that Save works again after the server refuses.
           busy_ = false;
           if (answer) {
             emit schedule_event(ScheduleDialogEvent::Saved);
           } else {
             error_ = answer.error().text();
           }
           notify();
         });
}

void ScheduleDialog::close_dialog() { emit schedule_event(ScheduleDialogEvent::Closed); }

void ScheduleDialog::render() {
  const auto p = palette::Palette::global();
  // This has to come before the frame is deleted, since deleting a widget deletes its children and
  // would take the inputs along.
  for (auto& input : inputs_) input->setParent(nullptr);
  delete frame_;

  auto* frame = new modal::Frame(p, flags_.theater ? "Schedule a theater" : "Schedule a meeting", 520);
  connect(frame, &modal::Frame::close_requested, this, &ScheduleDialog::close_dialog);
  auto* body = new ui::Box;
  body->set_column(14);
  body->add(ui::field(p, "Topic", inputs_[Topic].get()));

  auto* theater = toggle(p, "theater", "Theater: for watching a video together, with chat and reactions", flags_.theater);
  connect(theater, &ui::Box::clicked, this, &ScheduleDialog::toggle_theater);
  body->add(theater);
  auto* anytime = toggle(p, "anytime", "No set time: always available, with one link", flags_.anytime);
  connect(anytime, &ui::Box::clicked, this, &ScheduleDialog::toggle_anytime);
  body->add(anytime);

  // With no set time these three inputs are left out of the frame but keep their texts, so
  // switching back brings them back as typed.
  if (!flags_.anytime) {
    auto* when = new ui::Box;
    when->set_row(12);
    when->add(ui::field(p, "Date", inputs_[Date].get()), {}, 1);
    when->add(ui::field(p, "Time", inputs_[Time].get()), {}, 1);
    auto* minutes = ui::field(p, "Minutes", inputs_[Minutes].get());
    minutes->setFixedWidth(110);
    when->add(minutes);
    body->add(when);
  } else {
    // They have no parent at this point, and a visible widget without a parent would be a window
    // of its own.
    for (Input hidden : {Date, Time, Minutes}) inputs_[hidden]->hide();
  }
  body->add(ui::field(p, "Passcode", inputs_[Passcode].get()));
  auto* lobby = toggle(p, "waiting-room", "Waiting room: the host lets people in", flags_.lobby);
  connect(lobby, &ui::Box::clicked, this, &ScheduleDialog::toggle_lobby);
  body->add(lobby);
  if (error_) body->add(ui::error_note(p, QString::fromStdString(*error_)));

  auto* footer = new ui::Box;
  footer->set_row(0);
  footer->box_layout()->addStretch(1);
  auto* save = ui::primary_button(p, "schedule-save", busy_ ? "Saving…" : "Save", busy_);
  save->setFixedWidth(120);
  connect(save, &ui::Box::clicked, this, &ScheduleDialog::save);
  footer->add(save);
  body->add(footer);
  frame->add_body(body);
  // Changing a widget's parent hides it, so the inputs placed in the new frame must be shown
  // again; those left out have no parent and stay hidden.
  for (auto& input : inputs_)
    if (input->parentWidget()) input->show();

  layout()->addWidget(frame);
  frame_ = frame;
}

}  // namespace kest::schedule_dialog
