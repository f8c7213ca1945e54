// Menu rows, checkboxes, menu panels, separators and cards.
#include "app/ui/builders.hpp"

namespace kest::ui {

// Builds the row that the other item builders extend. The label has no font or colour of its own,
// so it takes the size, weight and colour set on the row; the icon is given its colour directly.
Box* menu_item(const Palette& p, const QString& id, const std::optional<QString>& icon_name, const QString& label,
               bool danger) {
  auto* box = clickable(new Box, p.hover_tint);
  box->setObjectName(id);
  box->set_row(10)->set_padding(10, 7)->set_radius(8);
  box->set_text_size(14)->set_text_weight(500)->set_text_color(danger ? p.error : p.text);
  if (icon_name) box->add(icon(*icon_name, 17, danger ? p.error : p.text_secondary), Qt::AlignVCenter);
  auto* text = new Label(label);
  // Lets a long label be cut to fit a narrow menu instead of widening the row.
  text->set_elide(true);
  box->add(text, Qt::AlignVCenter, 1);
  return box;
}

Box* menu_item(const Palette& p, const QString& id, const QString& label, bool danger, std::function<void()> action) {
  auto* box = menu_item(p, id, std::nullopt, label, danger);
  // The row is also the connection's context, so the action is dropped with it. `action` must hold
  // a callable, since calling an empty std::function throws.
  QObject::connect(box, &Box::clicked, box, std::move(action));
  return box;
}

Box* check_item(const Palette& p, const QString& id, const QString& label, bool ticked) {
  auto* box = menu_item(p, id, std::nullopt, label, false);
  // An unticked row gets an empty widget of the same 17 px size, so labels have the same room
  // whether ticked or not.
  QWidget* slot = ticked ? static_cast<QWidget*>(icon(QStringLiteral("tick"), 17, p.accent)) : new QWidget;
  slot->setObjectName(QStringLiteral("tick-slot"));
  slot->setFixedSize(17, 17);
  box->add(slot, Qt::AlignVCenter);
  return box;
}

Label* menu_heading(const Palette& p, const QString& text) {
  auto* label = caption(p, text);
  label->setContentsMargins(10, 6, 10, 4);
  return label;
}

// The tick is drawn from `ticked` as the row is built. No click handler is connected here, so the
// caller has to react to clicks and show a new state.
Box* checkbox(const Palette& p, const QString& id, const QString& label, bool ticked) {
  auto* tick_box = new Box;
  tick_box->setObjectName(QStringLiteral("checkbox-box"));
  tick_box->setFixedSize(17, 17);
  tick_box->set_row()->set_radius(4);
  if (ticked) {
    tick_box->set_border(p.accent, 1)->set_fill(p.accent);
    tick_box->add(icon(QStringLiteral("tick"), 13, p.on_accent), Qt::AlignCenter);
  } else {
    tick_box->set_border(p.border_strong, 1)->set_fill(p.field_fill);
  }
  auto* row = new Box;
  row->setObjectName(id);
  row->set_row(11)->set_padding(0, 6)->set_clickable(true);
  row->set_text_size(14.5)->set_text_color(p.text_secondary);
  row->add(tick_box, Qt::AlignVCenter);
  row->add(new Label(label), Qt::AlignVCenter, 1);
  return row;
}

Box* menu_panel(const Palette& p, double width) {
  auto* box = new Box;
  // The fraction is dropped: 220.8 becomes 220.
  box->setFixedWidth(static_cast<int>(width));
  box->set_column()->set_padding(6, 6)->set_radius(12)->set_fill(p.surface)->set_border(p.border_strong, 1);
  box->box_layout()->setAlignment(Qt::AlignTop);
  box->set_shadows({{{0, 10}, 15, -3, QColor(0, 0, 0, 26)}, {{0, 4}, 6, -4, QColor(0, 0, 0, 26)}});
  // Inherited by labels inside the panel that have neither their own colour nor a nearer box with
  // one.
  box->set_text_color(p.text);
  return box;
}

Box* menu_separator(const Palette& p) {
  auto* line = new Box;
  line->setFixedHeight(1);
  line->set_fill(p.border);
  // The line sits in an outer box so that the padding around it stays unpainted and the line
  // itself remains 1 px high.
  auto* box = new Box;
  box->set_column()->set_padding(0, 5);
  box->add(line);
  return box;
}

Box* card(const Palette& p) {
  auto* box = new Box;
  box->set_radius(14)->set_fill(p.surface)->set_border(p.border, 1);
  return box;
}

Icon* icon(const QString& name, double size, const QColor& color) { return new Icon(name, size, color); }

}  // namespace kest::ui
