#include "app/portal/text_label.hpp"

#include "app/ui/box.hpp"

namespace kest::portal {

QString one_line(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (const QChar c : text) {
    // Control characters have no glyph (a NUL would show as a box); the
    // breaks among them become spaces, as one line has no room for them.
    if (c == u'\n' || c == u'\r' || c == u'\t') {
      line += u' ';
    } else if (c.unicode() >= 0x20 && c.unicode() != 0x7F) {
      line += c;
    }
  }
  return line;
}

ui::Label* text_label(const QString& text, double px, int weight, std::optional<QColor> color) {
  auto* label = new ui::Label(one_line(text));
  QFont font = label->font();
  ui::set_font_px(font, px);
  font.setWeight(QFont::Weight(weight));
  label->setFont(font);
  label->set_color(color);
  return label;
}

}  // namespace kest::portal
