/*
 * Builds a placeholder view's body as a new column box for the caller to place: a title line
 * marked as a placeholder, then a wrapped detail line.
 */
#include "app/ui/placeholder_page.hpp"

#include "app/ui/label.hpp"

namespace kest::ui {

ui::Box* placeholder_body(const palette::Palette& palette, const QString& what, const QString& detail) {
  auto* body = new ui::Box;
  body->set_column(12);
  body->set_text_color(palette.text);
  auto* title = new ui::Label(what + " (placeholder)");
  title->setObjectName("placeholder-title");
  body->add(title);
  auto* line = new ui::Label(detail);
  line->setObjectName("placeholder-detail");
  line->set_wrap(true);
  body->add(line);
  return body;
}

}  // namespace kest::ui
