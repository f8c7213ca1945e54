/*
 * Builds the bar as a new widget tree on each call, from left to right, and keeps no state of its
 * own. The input is read once, so a changed title, tag or clock shows only after another render or
 * a direct change to the widgets. Clicks run copies of the callbacks; the two chips also pass the
 * pointer's position, read when the click arrives. The row is returned without a parent being set
 * here, so the caller has to place it.
 */
#include "app/meeting/stage/top_bar.hpp"

#include <cmath>

#include <QCursor>
#include <QFontMetricsF>

#include "app/meeting/controls/menu_layer.hpp"
#include "app/ui/builders.hpp"

namespace kest::meeting {
namespace {

// White at 7% opacity. The status pills also use it as their resting fill.
QColor hover_tint() { return QColor::fromRgbF(1, 1, 1, 0.07f); }

// Mapped through the top-level window, not the widget, so the point is in window coordinates
// wherever the chip sits.
QPointF pointer_in(const QWidget* widget) { return widget->window()->mapFromGlobal(QCursor::pos()).toPointF(); }

}  // namespace

// The order of the table is the numbering: 2 is error and 21 is success, so an entry inserted in
// the middle shifts all that follow. A negative number, or 22 and above, gives the text colour.
QColor palette_entry(const palette::Palette& p, int entry) {
  const QColor palette::Palette::* const entries[] = {
      &palette::Palette::accent,         &palette::Palette::on_accent,     &palette::Palette::error,
      &palette::Palette::background,     &palette::Palette::panel,         &palette::Palette::surface,
      &palette::Palette::field_fill,     &palette::Palette::text,          &palette::Palette::text_secondary,
      &palette::Palette::muted,          &palette::Palette::border,        &palette::Palette::border_strong,
      &palette::Palette::accent_tint,    &palette::Palette::selected_tint, &palette::Palette::hover_tint,
      &palette::Palette::backdrop,       &palette::Palette::stage,         &palette::Palette::tile,
      &palette::Palette::tile_border,    &palette::Palette::danger,        &palette::Palette::danger_bright,
      &palette::Palette::success};
  if (entry < 0 || entry >= static_cast<int>(std::size(entries))) return p.text;
  return p.*entries[entry];
}

QWidget* render_top_bar(const palette::Palette& p, const TopBarInput& input, const TopBarActions& actions) {
  auto* row = new ui::Box;
  row->set_row(10)->set_text_color(p.text);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* info = ui::clickable(new ui::Box, hover_tint());
  info->setObjectName("info");
  info->set_row(7)->set_padding(8, 5)->set_radius(8)->set_text_size(13.5)->set_text_weight(600);
  info->add(ui::icon("shield", 16, p.success), Qt::AlignVCenter);
  if (!input.title.isEmpty()) {
    auto* title = new ui::Label(input.title);
    title->set_elide(true);
    // This copy of the font only serves to measure the title. Its size and weight repeat those set
    // on the chip (DemiBold is 600); if they differed, the fixed width would not match the drawn
    // text.
    QFont font = title->font();
    ui::set_font_px(font, 13.5);
    font.setWeight(QFont::DemiBold);
    // An elided label asks for no width of its own: at most 380 px, cut with "…".
    title->setFixedWidth(std::min(380, static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(input.title)))));
    info->add(title, Qt::AlignVCenter);
  }
  // The callback is copied, since the caller's actions may be gone by the time of a click. With
  // the chip as context object, the connection ends with the chip.
  QObject::connect(info, &ui::Box::clicked, info, [info, action = actions.info] {
    if (action) action(pointer_in(info));
  });
  mark_menu_opener(info);
  row->add(info, Qt::AlignVCenter);

  for (const StatusTag& tag : input.tags) {
    auto* pill = new ui::Box;
    pill->set_row(5)->set_padding(9, 3)->set_radius(ui::round_radius)->set_fill(hover_tint());
    pill->set_text_size(12)->set_text_weight(600);
    pill->add(ui::icon(tag.icon, 14, palette_entry(p, tag.colour)), Qt::AlignVCenter);
    pill->add(new ui::Label(tag.label), Qt::AlignVCenter);
    row->add(pill, Qt::AlignVCenter);
  }

  auto* clock = new ui::Label(input.clock);
  QFont clock_font = clock->font();
  ui::set_font_px(clock_font, 13);
  clock->setFont(clock_font);
  clock->set_color(p.muted);
  clock->setObjectName("meeting-clock");
  row->add(clock, Qt::AlignVCenter);
  // The stretch takes the free width and so pushes the widgets added after it to the right end.
  row->box_layout()->addStretch(1);

  auto* view = ui::clickable(new ui::Box, hover_tint());
  view->setObjectName("view");
  view->set_row(6)->set_padding(10, 5)->set_radius(8)->set_text_size(13);
  // Icon and word both name the layout in use, not the one a click would lead to.
  view->add(ui::icon(input.speaker_view ? "speaker" : "gallery", 17, p.text), Qt::AlignVCenter);
  view->add(new ui::Label(input.speaker_view ? "Speaker" : "Gallery"), Qt::AlignVCenter);
  QObject::connect(view, &ui::Box::clicked, view, [view, action = actions.view] {
    if (action) action(pointer_in(view));
  });
  mark_menu_opener(view);
  row->add(view, Qt::AlignVCenter);

  auto* full = ui::clickable(new ui::Box, hover_tint());
  full->setObjectName("fullscreen");
  full->setFixedSize(32, 32);
  full->set_row()->set_radius(8);
  full->add(ui::icon("fullscreen", 17, p.text), Qt::AlignCenter);
  QObject::connect(full, &ui::Box::clicked, full, [action = actions.full_screen] {
    if (action) action();
  });
  row->add(full, Qt::AlignVCenter);
  return row;
}

}  // namespace kest::meeting
