// Buttons, the labelled field, captions, hints and notes.
#include <QLineEdit>

#include "app/ui/builders.hpp"

namespace kest::ui {
namespace {

// Sets no text colour, so the label takes the one of the returned box, if a caller sets it, or of
// an ancestor further out.
Box* note(const QString& message, std::optional<QColor> fill) {
  auto* box = new Box;
  box->set_row()->set_padding(12, 9)->set_radius(9)->set_fill(fill)->set_text_size(13.5);
  auto* text = new Label(message);
  text->set_wrap(true);
  // The stretch gives the label the row's remaining width to wrap in.
  box->add(text, {}, 1);
  return box;
}

}  // namespace

Box* primary_button(const Palette& p, const QString& id, const QString& label, bool disabled) {
  auto* box = new Box;
  box->setObjectName(id);
  box->setFixedHeight(42);
  box->set_row(8)->set_padding(18, 0)->set_radius(10)->set_fill(p.accent);
  // Box opacity covers children, so the label fades together with the fill. Other buttons go
  // without the effect.
  if (disabled) box->set_opacity(0.65);
  box->set_text_color(p.on_accent)->set_text_weight(700)->set_text_size(14.5);
  box->set_clickable(true);
  // box_layout() is null until set_row has run, so this has to follow it.
  box->box_layout()->setAlignment(Qt::AlignCenter);
  box->add(new Label(label), Qt::AlignCenter);
  return box;
}

Box* secondary_button(const Palette& p, const QString& id, const QString& label) {
  auto* box = clickable(new Box, p.hover_tint);
  box->setObjectName(id);
  box->set_row(6)->set_padding(11, 6)->set_radius(8)->set_border(p.border_strong, 1);
  box->set_text_size(13)->set_text_weight(600)->set_text_color(p.text);
  box->add(new Label(label), Qt::AlignVCenter);
  return box;
}

Box* icon_button(const Palette& p, const QString& id, const QString& icon_name, double icon_size) {
  auto* box = clickable(new Box, p.hover_tint);
  box->setObjectName(id);
  // Leaves 7 px around the icon: size 18 gives a side of 32. A fraction is cut off, so 18.5 gives
  // 32 as well.
  const int side = static_cast<int>(icon_size + 14);
  box->setFixedSize(side, side);
  box->set_row()->set_radius(8);
  box->add(icon(icon_name, icon_size, p.text_secondary), Qt::AlignCenter);
  return box;
}

Box* field(const Palette& p, const QString& label, QLineEdit* input) {
  auto* box = new Box;
  // Must precede add, which would otherwise create a row and put the caption beside the input.
  box->set_column(7);
  box->add(caption(p, label));
  box->add(style_input(p, input));
  return box;
}

// Replaces any style sheet the input had. The QLineEdit rule is appended after the kit's sheet, so
// it wins where both set the same property with equal specificity.
QLineEdit* style_input(const Palette& p, QLineEdit* input) {
  input->setFixedHeight(44);
  QFont font = input->font();
  set_font_px(font, 15);
  input->setFont(font);
  // The text sits 15 px from the outer edge: the 1 px border, this padding,
  // and the 2 px margin the line edit keeps on its own.
  input->setStyleSheet(palette::input_style_sheet() +
                       QStringLiteral("QLineEdit { padding: 0 12px; border-radius: 10px; background: %1; }")
                           .arg(palette::css(p.field_fill)));
  return input;
}

// Size and weight are set on the label itself, so the text size of a surrounding box does not
// change them. The label holds the upper-cased text, not the string passed in.
Label* caption(const Palette& p, const QString& text) {
  auto* label = new Label(text.toUpper());
  QFont font = label->font();
  set_font_px(font, 11);
  font.setWeight(QFont::Bold);
  label->setFont(font);
  label->set_color(p.muted);
  return label;
}

Label* hint(const Palette& p, const QString& text) {
  auto* label = new Label(text);
  QFont font = label->font();
  set_font_px(font, 13);
  label->setFont(font);
  label->set_color(p.muted);
  label->set_wrap(true);
  return label;
}

Box* error_note(const Palette& p, const QString& message) {
  // The fill is the error colour at 12% alpha, which keeps the full-strength text readable on it.
  auto* box = note(message, palette::with_alpha(p.error, 0.12));
  box->set_text_color(p.error);
  return box;
}

Box* info_note(const Palette& p, const QString& message) { return note(message, p.accent_tint); }

}  // namespace kest::ui
