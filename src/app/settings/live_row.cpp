// One meeting running now, in the Overview: its topic and detail line, Join,
// and End, which asks "End for all?" before it ends the meeting for everyone.
#include "app/meeting/meeting_window.hpp"
#include "app/settings/overview_figures.hpp"
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// Gives names such as "live-end-42" for the action "end" and meeting 42. The topic and detail
// labels use it too, so each part of each row can be found by name.
QString button_id(const char* action, std::int64_t id) { return QStringLiteral("live-%1-%2").arg(action).arg(id); }

// The question is cleared before the request goes out, so the row falls back to plain "End"
// whether or not the server accepts, and another try has to be confirmed afresh.
void end_live_meeting(SettingsPage& page, std::int64_t id) {
  page.confirm_end.reset();
  page.submit_once("/dashboard/sessions/" + std::to_string(id) + "/end", api::Json::object(),
                   [](SettingsPage& target, const api::Json&) {
                     target.set_status(QStringLiteral("Meeting ended for everyone."));
                     // Asked again at once; the 15 s cycle starts over from
                     // that answer, and an answer of the old loop is dropped.
                     target.restart_overview();
                   });
  page.notify();
}

// Does nothing without a login, because the name shown in the meeting and the client that talks to
// the server both come from it.
void join_live_meeting(const SettingsPage& page, const api::LiveMeeting& meeting) {
  const auto& login = page.login();
  if (!login) return;
  meeting::open_meeting_window(
      {.code = meeting.code, .passcode = meeting.passcode, .name = login->user.name, .client = login->client});
}

}  // namespace

QWidget* live_row(SettingsPage& page, const Palette& p, const api::LiveMeeting& meeting) {
  const std::int64_t id = meeting.id;
  auto* row = new ui::Box;
  row->setObjectName(QStringLiteral("live-%1").arg(id));
  row->set_column(0);
  auto* line = new ui::Box;
  line->set_row(12)->set_padding(0, 10);

  auto* texts = stack(2);
  // No minimum width and an ignored size hint keep a long topic from widening the row. The column
  // takes what the two buttons leave, through its stretch of 1, and the labels are shortened to
  // fit.
  texts->setMinimumWidth(0);
  texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* topic = new ui::Label(QString::fromStdString(meeting.topic));
  topic->setObjectName(button_id("topic", id));
  topic->set_elide(true);
  QFont font = topic->font();
  ui::set_font_px(font, 14.5);
  font.setWeight(QFont::DemiBold);
  topic->setFont(font);
  texts->add(topic);
  auto* detail = new ui::Label(live_detail(meeting));
  detail->setObjectName(button_id("detail", id));
  detail->set_elide(true);
  detail->set_color(p.muted);
  QFont small = detail->font();
  ui::set_font_px(small, 12.5);
  detail->setFont(small);
  texts->add(detail);
  line->add(texts, Qt::AlignVCenter, 1);

  auto* join = ui::secondary_button(p, button_id("join", id), "Join");
  // The meeting is captured by copy, as the reference belongs to the caller and the click comes
  // long after this function has returned. End needs only the id.
  QObject::connect(join, &ui::Box::clicked, &page, [&page, meeting] { join_live_meeting(page, meeting); });
  line->add(join, Qt::AlignVCenter);
  // confirm_end holds at most one id, and an empty one equals no id. Arming meeting 7 while 5 is
  // armed therefore replaces 5, and a row built after that for 5 shows "End" again.
  const bool armed = page.confirm_end == id;
  auto* end = ui::secondary_button(p, button_id("end", id), armed ? "End for all?" : "End");
  // Ending takes two clicks on two different buttons: the first click, in the other branch, only
  // stores the id and notifies the page, and the row built from that state carries the button that
  // ends the meeting.
  if (armed) {
    end->set_text_color(p.error)->set_border(p.error, 1);
    QObject::connect(end, &ui::Box::clicked, &page, [&page, id] { end_live_meeting(page, id); });
  } else {
    QObject::connect(end, &ui::Box::clicked, &page, [&page, id] {
      page.confirm_end = id;
      page.notify();
    });
  }
  line->add(end, Qt::AlignVCenter);
  row->add(line);
  row->add(rule(p));
  return row;
}

}  // namespace kest::settings
