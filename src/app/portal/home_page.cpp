/*
 * Builds the portal's home page: start tiles on one side, a clock and the meeting lists on the
 * other, or one above the other when the width is too small. render creates the page from the
 * portal's current lists, and clicks go back to the portal as calls or requests. Meeting rows take
 * a longer path: a lazy column asks for a row by index, kept_meeting_row looks it up in the
 * portal's row store under a key and signature, and meeting_row builds it when needed. Listeners
 * hold copies of the meetings, because the lists can be replaced while widgets still exist.
 */
#include "app/portal/home_page.hpp"

#include <fmt/format.h>

#include <QPainter>
#include <QPainterPath>

#include "app/portal/lazy_column.hpp"
#include "app/portal/portal.hpp"
#include "app/portal/text_label.hpp"
#include "app/portal/row_texts.hpp"
#include "app/ui/time_text.hpp"
#include "app/ui/builders.hpp"

namespace kest::home_page {
namespace {

using portal::Portal;
using portal::text_label;

// Two tiles of 196 px and the 14 px between them: 196 * 2 + 14 = 406. Change them together with
// the sizes in start_tile and start_tiles.
constexpr int tiles_width = 406;
constexpr int column_min_width = 320;
constexpr int column_max_width = 520;
constexpr int gap = 48;
constexpr int list_gap = 14;


// A card whose background runs from the accent (faint) to the surface at 110°.
class GradientCard : public ui::Box {
 public:
  // The accent at 16% opacity is see-through, so paintEvent needs the opaque surface colour
  // beneath it.
  explicit GradientCard(const palette::Palette& p) : start_(palette::with_alpha(p.accent, 0.16)), end_(p.surface) {
    set_radius(14)->set_border(p.border, 1);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that a 1 px outline, which is centred on its path, falls on
    // whole pixels inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // CSS angles run clockwise from "to top"; 110° points right and a little down.
    const double radians = qDegreesToRadians(110.0);
    // sin 110° is about 0.94 and -cos 110° about 0.34; y grows downwards in Qt, so the positive
    // value points down.
    const QPointF direction(std::sin(radians), -std::cos(radians));
    // Half the box's extent along the direction, as CSS measures it, so the end colours fall on
    // the corners. For 400 by 100: (0.94 * 400 + 0.34 * 100) / 2 = 205.
    const double half = (std::abs(direction.x()) * area.width() + std::abs(direction.y()) * area.height()) / 2;
    QLinearGradient gradient(area.center() - direction * half, area.center() + direction * half);
    gradient.setColorAt(0, start_);
    gradient.setColorAt(1, end_);
    QPainterPath path;
    path.addRoundedRect(area, drawn_radius(), drawn_radius());
    painter.fillPath(path, end_);  // the accent tint is drawn over the surface
    painter.fillPath(path, gradient);
    painter.setPen(QPen(border_color(), border_width()));
    painter.drawPath(path);
    ui::Box::paintEvent(event);
  }

 private:
  QColor start_;
  QColor end_;
};

// A clickable text that takes another colour while the pointer is over it.
class HoverText : public ui::Box {
 public:
  HoverText(QColor normal, QColor hover) : normal_(normal), hover_(hover) {
    set_clickable(true);
    set_text_color(normal_);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    set_text_color(hover_);
    // Asks for a repaint so the new colour shows at once; the base handler still runs, so the
    // box's own handling of the pointer is kept.
    update();
    ui::Box::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    set_text_color(normal_);
    update();
    ui::Box::leaveEvent(event);
  }

 private:
  QColor normal_;
  QColor hover_;
};

// The portal is the connection's context object: Qt drops the connection when the box or the
// portal is destroyed, so an action that captured the portal by reference isn't called after it is
// gone.
void on_click(ui::Box* box, Portal& portal, std::function<void()> action) {
  QObject::connect(box, &ui::Box::clicked, &portal, std::move(action));
}

}  // namespace

// A tile with the icon at the top and the title at the bottom. The primary one is filled with the
// accent and gets no border or hover fill; its ink colour also tints the icon and, at 80%, the
// subtitle.
ui::Box* start_tile(const palette::Palette& p, const QString& id, const QString& icon_name, const QString& title,
                    const std::optional<QString>& subtitle, bool primary) {
  auto* tile = new ui::Box;
  tile->setObjectName(id);
  tile->setFixedSize(196, 166);
  tile->set_column(0)->set_padding(18, 18)->set_radius(14)->set_clickable(true);
  const QColor ink = primary ? p.on_accent : p.text;
  tile->set_text_color(ink);
  if (primary) {
    tile->set_fill(p.accent);
  } else {
    tile->set_fill(p.surface)->set_border(p.border, 1)->set_hover_fill(p.hover_tint);
  }
  auto* icon_box = new ui::Box;
  icon_box->setFixedSize(46, 46);
  icon_box->set_row()->set_radius(12)->set_fill(primary ? palette::with_alpha(p.on_accent, 0.08) : p.field_fill);
  icon_box->add(ui::icon(icon_name, 21, ink), Qt::AlignCenter);
  tile->add(icon_box, Qt::AlignLeft);
  // The stretch takes the free height, which keeps titles at the bottom edge whether or not a
  // subtitle follows.
  tile->box_layout()->addStretch(1);
  tile->add(text_label(title, 16, 700));
  if (subtitle) {
    tile->box_layout()->addSpacing(10);
    auto* line = text_label(*subtitle, 12.5, 600, palette::with_alpha(ink, 0.8));
    line->set_wrap(true);
    tile->add(line);
  }
  return tile;
}

QWidget* start_tiles(Portal& portal, const palette::Palette& p) {
  auto* block = new ui::Box;
  block->setObjectName("start-tiles");
  block->setFixedWidth(tiles_width);
  block->set_column(14);
  // Copied out of the lists, so the listeners below don't refer to data a reload may replace. It
  // stays empty until the home data has loaded, or when that data has no personal room.
  std::optional<api::Meeting> personal;
  if (const auto& home = portal.lists().home) personal = home->personal;

  auto* new_tile = start_tile(p, "tile-new", "video", "New meeting", "Starts now, with its own link", true);
  on_click(new_tile, portal, [&portal] { portal.new_meeting(false); });
  auto* join = start_tile(p, "tile-join", "plus", "Join", std::nullopt, false);
  on_click(join, portal, [&portal] { portal.request(portal::portal_event::Join{}); });
  auto* schedule = start_tile(p, "tile-schedule", "calendar", "Schedule", "Or create with no set time", false);
  // login() is read at the click, not when the tile is built.
  on_click(schedule, portal, [&portal] { portal.request(portal::portal_event::Schedule{portal.login()}); });
  auto* copy = start_tile(p, "tile-copy", "link", "Copy my room link", std::nullopt, false);
  // The tile is there even without a personal room; the empty optional is passed on and the portal
  // deals with it.
  on_click(copy, portal, [&portal, personal] { portal.copy_personal_link(personal); });
  // Two rows of two: New meeting beside Join, then Schedule beside Copy my room link.
  for (auto pair : {std::pair{new_tile, join}, std::pair{schedule, copy}}) {
    auto* row = new ui::Box;
    row->set_row(14);
    row->add(pair.first);
    row->add(pair.second);
    block->add(row);
  }

  // One card with two separate click targets: the upper part starts a theater now, the line below
  // it schedules one. Neither contains the other, so a click reaches just one of them.
  auto* theater = ui::card(p);
  theater->set_column(0);
  auto* start = new ui::Box;
  start->setObjectName("tile-theater");
  start->set_row(16)->set_padding(18, 18, 18, 8)->set_clickable(true);
  auto* icon_box = new ui::Box;
  icon_box->setFixedSize(46, 46);
  icon_box->set_row()->set_radius(12)->set_fill(p.field_fill);
  icon_box->add(ui::icon("film", 21, p.text), Qt::AlignCenter);
  start->add(icon_box, Qt::AlignVCenter);
  auto* words = new ui::Box;
  words->set_column(3);
  words->add(text_label("New theater", 16, 700));
  auto* about = text_label("Watch a video together with high quality playback, group chat and fun reactions.", 13, 400,
                     p.text_secondary);
  about->set_wrap(true);
  words->add(about);
  start->add(words, Qt::AlignVCenter, 1);
  // The same call as the New meeting tile makes; the flag true asks for a theater.
  on_click(start, portal, [&portal] { portal.new_meeting(true); });
  theater->add(start);
  auto* later = new HoverText(p.text_secondary, p.text);
  later->setObjectName("schedule-theater");
  later->set_row(0)->set_padding(18, 0, 18, 14)->set_text_size(12.5)->set_text_weight(600);
  later->add(new ui::Label("Schedule a theater"));
  later->box_layout()->addStretch(1);
  on_click(later, portal, [&portal] { portal.request(portal::portal_event::ScheduleTheater{portal.login()}); });
  theater->add(later);
  block->add(theater);

  // Left out until the room is known, since both the ID and the Start action need it.
  if (personal) {
    auto* line = new ui::Box;
    line->setObjectName("personal-line");
    line->set_row(8)->set_padding(0, 4, 0, 0)->set_text_size(13)->set_text_color(p.muted);
    line->add(new ui::Label("My personal room · ID " + QString::fromStdString(personal->pretty)), Qt::AlignVCenter);
    auto* go = new ui::Box;
    go->setObjectName("start-personal");
    go->set_row(0)->set_clickable(true)->set_text_color(p.text)->set_text_weight(600);
    go->add(new ui::Label("Start"));
    on_click(go, portal, [&portal, meeting = *personal] { portal.open_meeting(meeting); });
    line->add(go, Qt::AlignVCenter);
    line->box_layout()->addStretch(1);
    block->add(line);
  }
  return block;
}

// Shows the time at which it was built; the text doesn't move on by itself, so the page has to be
// rendered again to advance the clock.
QWidget* clock_card(const palette::Palette& p, const ui::LocalClock& clock) {
  auto* card = new GradientCard(p);
  card->setObjectName("clock-card");
  card->set_column(4)->set_padding(22, 22);
  // Read once for both labels, so time and date can't come from different sides of midnight.
  const auto now = clock.local_now();
  auto* time = text_label(QString::fromStdString(ui::clock_time(now)), 46, 800);
  time->setObjectName("clock-time");
  card->add(time);
  auto* date = text_label(QString::fromStdString(ui::long_date(now)), 15, 600, p.muted);
  date->setObjectName("clock-date");
  card->add(date);
  return card;
}

// Builds one row: when, topic and ID, then the buttons. Names combine prefix and meeting ID, such
// as "up-start-42" and "any-start-42", so the same meeting in both lists keeps distinct names.
// Whatever is drawn or captured here must also be part of the signature in kept_meeting_row.
ui::Box* meeting_row(Portal& portal, const palette::Palette& p, const QString& prefix, const api::Meeting& meeting,
                     bool deletable) {
  const QString id = QString::number(meeting.id);
  auto* row = ui::card(p);
  row->set_row(16)->set_padding(16, 12);

  const auto when = portal::meeting_when(meeting, portal.services().clock);
  auto* when_column = new ui::Box;
  // A fixed width makes the topics of all rows start on the same line, however long the time text
  // is.
  when_column->setFixedWidth(110);
  when_column->set_column(0);
  when_column->add(text_label(QString::fromStdString(when.caption), 11, 700, p.muted));
  when_column->add(text_label(QString::fromStdString(when.main), 14.5, 700));
  row->add(when_column, Qt::AlignVCenter);

  auto* body = new ui::Box;
  body->set_column(0);
  auto* topic = text_label(QString::fromStdString(meeting.topic), 15, 600);
  topic->set_elide(true);
  body->add(topic);
  auto* detail = text_label("ID " + QString::fromStdString(meeting.pretty) + (meeting.theater ? " · Theater" : ""),
                            12.5, 400, p.muted);
  detail->set_elide(true);
  body->add(detail);
  // Without this the topic's full width would be the minimum and a long one would widen the row
  // instead of being elided.
  body->setMinimumWidth(0);
  row->add(body, Qt::AlignVCenter, 1);

  auto* open = ui::clickable(new ui::Box, p.hover_tint);
  open->setObjectName(prefix + "-start-" + id);
  open->set_row(0)->set_padding(11, 5)->set_radius(8)->set_border(p.border_strong, 1);
  open->set_text_size(13)->set_text_weight(700);
  open->add(new ui::Label(meeting.live ? "Join" : "Start"));
  // The whole meeting is captured by value, because the click can come long after the list it was
  // taken from has changed.
  on_click(open, portal, [&portal, meeting] { portal.open_meeting(meeting); });
  row->add(open, Qt::AlignVCenter);

  auto* copy = ui::icon_button(p, prefix + "-copy-" + id, "copy", 16);
  ui::tooltip(copy, "Copy link");
  on_click(copy, portal, [&portal, meeting] { portal.copy_meeting_link(meeting); });
  row->add(copy, Qt::AlignVCenter);

  if (deletable) {
    auto* remove = ui::icon_button(p, prefix + "-delete-" + id, "delete", 16);
    ui::tooltip(remove, "Delete");
    // Faded while the portal reports that this meeting is being deleted. That state isn't part of
    // the meeting, so the signature has to carry it separately.
    if (portal.deleting(meeting.id)) remove->set_opacity(0.5);
    on_click(remove, portal, [&portal, meeting] { portal.delete_meeting(meeting); });
    row->add(remove, Qt::AlignVCenter);
  }
  return row;
}

// Goes through the portal's row store instead of building directly: the key says which place and
// meeting the row is for, such as "up-0-42", the signature says what it shows, and the function
// builds it.
QWidget* kept_meeting_row(Portal& portal, const palette::Palette& p, const QString& prefix, std::size_t index,
                          const api::Meeting& m, bool deletable) {
  // Everything the row draws or its listeners hold.
  const auto when = portal::meeting_when(m, portal.services().clock);
  // The \x1f separators keep neighbouring fields apart: "ab" and "c" would otherwise read the same
  // as "a" and "bc". The time texts are included because they can change as time passes while the
  // meeting stays the same. A field newly shown in meeting_row must be added here, or a kept row
  // could go on showing its old value.
  const std::string signature =
      fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", m.code, m.pretty, m.topic,
                  m.kind, m.passcode, m.url, m.live, m.theater, when.main, when.caption, deletable,
                  portal.deleting(m.id), m.id);
  // The builder captures by reference, so it may only be called before this call returns.
  return portal.rows().row(fmt::format("{}-{}-{}", prefix.toStdString(), index, m.id), signature,
                           [&] { return meeting_row(portal, p, prefix, m, deletable); });
}

ui::Box* empty_state(const palette::Palette& p, const QString& title, const QString& explanation) {
  auto* box = new ui::Box;
  box->setObjectName("empty-state");
  box->set_column(8)->set_padding(0, 36);
  box->add(text_label(title, 16, 700), Qt::AlignHCenter);
  auto* line = text_label(explanation, 14, 400, p.text_secondary);
  line->set_wrap(true);
  box->add(line, Qt::AlignHCenter);
  return box;
}

// Both columns need 406 + 48 + 320 = 774 px: at 773 they stack, at 774 they stand side by side.
bool stacks(int width) { return width < tiles_width + gap + column_min_width; }

// Builds the whole page for the given width. It doesn't watch for resizing, so crossing the limit
// in stacks() takes another render.
QWidget* render(Portal& portal, const palette::Palette& p, int width) {
  auto* page = new ui::Box;
  page->setObjectName("home-page");
  // Too narrow for both side by side, the meetings go below the tiles.
  if (stacks(width)) {
    page->set_column(gap);
  } else {
    page->set_row(gap);
  }
  const bool stacked = stacks(width);
  // When stacked, the tiles also need the left alignment, or their fixed-width block could be
  // placed away from the edge of the wider column.
  page->add(start_tiles(portal, p), stacked ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignTop);

  auto* column = new ui::Box;
  column->setObjectName("home-meetings");
  column->setMinimumWidth(column_min_width);
  column->setMaximumWidth(column_max_width);
  column->set_column(list_gap);
  column->add(clock_card(p, portal.services().clock));
  // The added space sets a section apart from the one above by more than the ordinary gap between
  // rows.
  auto caption = [&](const QString& words) {
    column->box_layout()->addSpacing(14);
    column->add(ui::caption(p, words));
  };
  caption("Next 7 days");
  const auto& home = portal.lists().home;
  // Missing data means either still loading or failed; the load error, if there is one, takes the
  // place of the loading text. It wraps because an error can be long.
  if (!home) {
    auto* waiting =
        text_label(QString::fromStdString(portal.lists().load_error.value_or("Loading…")), 14, 400, p.muted);
    waiting->setObjectName("home-loading");
    waiting->set_wrap(true);
    column->add(waiting);
  } else {
    // The builder can run after render has returned, so it owns its palette and its copy of the
    // rows; a reference to `home` could be left dangling. Rows here are passed false and get no
    // delete button.
    if (!home->upcoming.empty())
      column->add(new portal::LazyColumn(home->upcoming.size(), list_gap, [&portal, p, list = portal::rows_copy(home->upcoming)](std::size_t i) {
        return kept_meeting_row(portal, p, "up", i, (*list)[i], false);
      }));
    if (home->upcoming.empty())
      column->add(empty_state(p, "No meetings scheduled", "Schedule one, or start a meeting now and share its link."));
    // An empty list here leaves out its caption too, unlike the upcoming list, which explains that
    // it is empty. These rows can be deleted.
    if (!home->anytime.empty()) {
      caption("Always available");
      column->add(new portal::LazyColumn(home->anytime.size(), list_gap, [&portal, p, list = portal::rows_copy(home->anytime)](std::size_t i) {
        return kept_meeting_row(portal, p, "any", i, (*list)[i], true);
      }));
    }
  }
  // The column grows to its widest and keeps to the left, on the tiles'
  // line or on its own: the room it cannot take goes to its right.
  auto* line = new ui::Box;
  // With 746 px left beside the tiles, the column stops at its maximum of 520 and the other 226
  // stay empty on its right.
  line->set_row(0);
  line->add(column, {}, 1);
  line->box_layout()->addStretch(0);
  page->add(line, Qt::AlignTop, 1);
  return page;
}

}  // namespace kest::home_page
