#include "app/placeholders/placeholder_page.hpp"

#include <QLabel>

namespace kest::placeholders {

ui::Box* placeholder_body(const palette::Palette& palette, const QString& what, const QString& detail) {
  auto* body = new ui::Box;
  body->set_column(12);
  body->set_text_color(palette.text);
  auto* title = new QLabel(what + " (placeholder)");
  title->setObjectName("placeholder-title");
  body->add(title);
  auto* line = new QLabel(detail);
  line->setObjectName("placeholder-detail");
  // Plain text keeps a detail containing angle brackets from being read as rich text.
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  body->add(line);
  return body;
}

ui::Box* placeholder_action(const palette::Palette& palette, const char* id, const QString& label) {
  auto* action = new ui::Box;
  // The caller finds the row by this name to connect its click; nothing is connected here.
  action->setObjectName(id);
  action->set_row(6);
  action->set_padding(11, 6);
  action->set_radius(8);
  action->set_border(palette.border_strong, 1);
  action->set_hover_fill(palette.hover_tint);
  action->set_clickable(true);
  action->add(new QLabel(label));
  return action;
}

}  // namespace kest::placeholders
