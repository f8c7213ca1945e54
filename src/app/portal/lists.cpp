/*
 * Builds the meetings and recordings pages from the lists the portal holds. A list not there yet
 * gives a waiting line, an empty one gives a note, and a filled one goes into a lazy column that
 * calls back for rows as they come into view. Those callbacks own a copy of the list and ask the
 * portal's row store for the widget, passing a key, a string of the values behind the row and a
 * function that builds it. Clicks go back to the portal.
 */
#include "app/portal/lists.hpp"

#include <fmt/format.h>

#include "app/portal/home_page.hpp"
#include "app/portal/lazy_column.hpp"
#include "app/portal/portal.hpp"
#include "app/portal/text_label.hpp"
#include "app/portal/row_texts.hpp"
#include "app/ui/builders.hpp"

namespace kest::lists {
namespace {

using portal::MeetingsTab;
using portal::Portal;

constexpr int page_width = 860;
constexpr int list_gap = 10;

ui::Label* text(const std::string& content, double px, int weight, std::optional<QColor> color = std::nullopt) {
  return portal::text_label(QString::fromStdString(content), px, weight, color);
}

ui::Box* page_column() {
  auto* column = new ui::Box;
  column->setMaximumWidth(page_width);
  column->set_column(list_gap);
  return column;
}

// "Loading…" or the last load's error, where a list is not there yet.
ui::Label* waiting_line(const Portal& portal, const palette::Palette& p) {
  auto* line = text(portal.lists().load_error.value_or("Loading…"), 14, 400, p.muted);
  line->setObjectName("list-loading");
  line->set_wrap(true);
  return line;
}

}  // namespace

ui::Box* tab_bar(Portal& portal, MeetingsTab selected, const palette::Palette& p) {
  auto* bar = new ui::Box;
  bar->setObjectName("tab-bar");
  bar->set_row(4);
  // Each tab is a small column of chip and underline. The transparent underline keeps its 2 px, so
  // the labels stay level whichever tab is selected.
  for (const MeetingsTab tab : portal::meetings_tabs) {
    const bool active = tab == selected;
    auto* chip = new ui::Box;
    chip->setObjectName(QString("tab-") + QString::fromUtf8(portal::tab_word(tab)));
    chip->set_row(0)->set_padding(14, 10)->set_clickable(true)->set_text_size(14);
    chip->set_text_weight(active ? 700 : 500)->set_text_color(active ? p.text : p.text_secondary);
    chip->add(new ui::Label(QString::fromUtf8(portal::tab_label(tab))));
    // The 2 px underline: the accent under the selected tab, none under the others.
    auto* column = new ui::Box;
    column->set_column(0);
    column->add(chip);
    auto* underline = new ui::Box;
    underline->setFixedHeight(2);
    underline->set_fill(active ? p.accent : QColor(Qt::transparent));
    column->add(underline);
    // The portal is the connection's context object, so the connection ends with it; the tab is
    // captured by value because the loop variable is gone when the click comes.
    QObject::connect(chip, &ui::Box::clicked, &portal,
                     [&portal, tab] { portal.select_tab(portal::portal_tab::Meetings{tab}); });
    bar->add(column);
  }
  // The stretch takes the spare width and keeps the tabs together at the left.
  bar->box_layout()->addStretch(1);
  auto* framed = new ui::Box;
  framed->set_column(0)->set_padding(0, 0, 0, 20);
  framed->add(bar);
  auto* rule = new ui::Box;
  rule->setFixedHeight(1);
  rule->set_fill(p.border);
  framed->add(rule);
  return framed;
}

ui::Box* session_row(const api::PastSession& session, const ui::LocalClock& clock, const palette::Palette& p) {
  auto* card = ui::card(p);
  card->set_column(0)->set_padding(16, 12);
  // A long topic is cut short instead of widening the row, which the lazy column holds to its own
  // width and to the first row's height.
  auto* topic = text(session.topic, 15, 600);
  topic->set_elide(true);
  card->add(topic);
  card->add(text(portal::session_line(session, clock), 12.5, 400, p.muted));
  return card;
}

ui::Box* recording_row(Portal& portal, const api::Recording& recording, const palette::Palette& p) {
  auto* card = ui::card(p);
  card->set_row(16)->set_padding(16, 12);
  auto* words = new ui::Box;
  words->set_column(0);
  // Lets the words shrink below their natural width, so that a long topic or detail is elided and
  // the button keeps its room.
  words->setMinimumWidth(0);
  auto* topic = text(recording.topic, 15, 600);
  topic->set_elide(true);
  words->add(topic);
  auto* detail = text(portal::recording_line(recording, portal.services().clock), 12.5, 400, p.muted);
  detail->set_elide(true);
  words->add(detail);
  card->add(words, Qt::AlignVCenter, 1);
  // Only a recording whose status is "done" gets a button. An entry for its token in the portal's
  // downloads means one is running, and the label then carries its progress.
  if (recording.status == "done") {
    const auto running = portal.downloads().find(recording.token);
    const bool busy = running != portal.downloads().end();
    const std::string label = busy ? "Downloading… " + portal::progress_text(running->second) : "Download";
    auto* download = ui::secondary_button(p, QString::fromStdString("rec-" + recording.token), QString::fromStdString(label));
    if (busy) download->set_opacity(0.65);
    // The recording is captured by value: the click may come after the list it was read from has
    // been replaced.
    QObject::connect(download, &ui::Box::clicked, &portal,
                     [&portal, recording] { portal.download_recording(recording); });
    card->add(download, Qt::AlignVCenter);
  }
  return card;
}

QWidget* meetings_page(Portal& portal, MeetingsTab tab, const palette::Palette& p) {
  auto* column = page_column();
  column->setObjectName("meetings-page");
  column->add(tab_bar(portal, tab, p));
  const api::MeetingList* list = portal.lists().meetings_for(tab);
  // Null means the list is not loaded, which is different from a loaded list with no entries; that
  // one gets its note further down.
  if (!list) {
    column->add(waiting_line(portal, p));
  } else if (tab == MeetingsTab::Previous) {
    // This tab reads the sessions of the list, the others its meetings. The palette and the copied
    // rows are captured by value, as the callback runs again on scrolling, long after this
    // function returned.
    if (!list->sessions.empty())
      column->add(new portal::LazyColumn(list->sessions.size(), list_gap, [&portal, p, sessions = portal::rows_copy(list->sessions)](std::size_t i) {
        const api::PastSession& s = (*sessions)[i];
        // The index in the key keeps two entries with the same id apart. The \x1f between the
        // values keeps their borders: "ab" and "c" would otherwise join to the same string as "a"
        // and "bc", and a changed row could pass for an unchanged one.
        return portal.rows().row(
            fmt::format("session-{}-{}", i, s.id),
            fmt::format("{}\x1f{}\x1f{}\x1f{}", s.topic, s.started, s.seconds, s.people),
            [&] { return session_row(s, portal.services().clock, p); });
      }));
    if (list->sessions.empty())
      column->add(home_page::empty_state(p, "No meetings yet", "Meetings that have ended are listed here."));
  } else {
    // Rows of the personal tab come without a Delete button; the other meeting tabs have one.
    const bool deletable = tab != MeetingsTab::Personal;
    if (!list->meetings.empty())
      column->add(new portal::LazyColumn(list->meetings.size(), list_gap, [&portal, p, meetings = portal::rows_copy(list->meetings), deletable](std::size_t i) {
        return home_page::kept_meeting_row(portal, p, "list", i, (*meetings)[i], deletable);
      }));
    if (list->meetings.empty()) {
      if (tab == MeetingsTab::Anytime) {
        column->add(
            home_page::empty_state(p, "Nothing always available", "Schedule one with no set time: it keeps one link."));
      } else {
        // Also the note for an empty personal tab, since only the Anytime tab has its own.
        column->add(home_page::empty_state(p, "No meetings scheduled",
                                           "Schedule one, or start a meeting now and share its link."));
      }
    }
  }
  return column;
}

QWidget* recordings_page(Portal& portal, const palette::Palette& p) {
  auto* column = page_column();
  column->setObjectName("recordings-page");
  const auto& recordings = portal.lists().recordings;
  if (!recordings) {
    column->add(waiting_line(portal, p));
    return column;
  }
  if (!recordings->empty())
    column->add(new portal::LazyColumn(recordings->size(), list_gap, [&portal, p, list = portal::rows_copy(*recordings)](std::size_t i) {
      const api::Recording& r = (*list)[i];
      // Looked up each time a row is asked for, not once per page, so a row scrolled into view
      // shows the download as it stands then.
      const auto running = portal.downloads().find(r.token);
      const std::string progress =
          running == portal.downloads().end() ? std::string() : portal::progress_text(running->second);
      // The running flag and the progress text are part of the compared string because the button
      // shows them. Without them a kept row would still read "Download" after its download began,
      // as the recording's own fields need not change.
      return portal.rows().row(fmt::format("rec-{}-{}", i, r.token),
                               fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", r.topic, r.by,
                                           r.created, r.seconds, r.size, r.status, r.url, running != portal.downloads().end(), progress),
                               [&] { return recording_row(portal, r, p); });
    }));
  if (recordings->empty())
    column->add(home_page::empty_state(p, "No recordings yet", "Recordings made in your meetings are kept here."));
  return column;
}

}  // namespace kest::lists
