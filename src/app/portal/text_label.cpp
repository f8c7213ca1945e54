#include "app/portal/text_label.hpp"

#include "app/ui/box.hpp"

namespace kest::portal {

ui::Label* text_label(const QString& text, double px, int weight, std::optional<QColor> color) {
  auto* label = new ui::Label(text);
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(QFont::Weight(weight));
  label->setFont(font);
  label->set_color(color);
  return label;
}

}  // namespace kest::portal
