/*
 * Builds the parts that the sign-in page stacks into its form. Each function returns a new box
 * without a parent, and form_head's column is the one the page appends everything else to.
 * Clickable parts carry object names by which the page finds them to connect its handlers.
 */
#include "app/sign_in/sign_in_layout.hpp"

#include "app/ui/builders.hpp"
#include "app/ui/logo.hpp"

namespace kest::sign_in {
namespace {

// Without a colour the label sets none of its own; switch_line relies on this, since its link box
// already sets the text colour.
ui::Label* text(const QString& value, double px, std::optional<QColor> color) {
  auto* label = new ui::Label(value);
  QFont font = label->font();
  ui::set_font_px(font, px);
  label->setFont(font);
  label->set_color(color);
  return label;
}

}  // namespace

ui::Box* form_head(const palette::Palette& p, const QString& title) {
  auto* column = new ui::Box;
  column->setObjectName("sign-in-form");
  column->set_column(form_gap);
  column->setFixedWidth(form_width);
  column->set_text_color(p.text);
  auto* logo_row = new ui::Box;
  logo_row->set_row();
  // 152 : 32 is the logo's 114 : 24 proportion, 4.75 to 1.
  auto* logo = new ui::Logo(p.accent, QSize(152, 32));
  logo->setObjectName("sign-in-logo");
  logo_row->add(logo, Qt::AlignCenter);
  column->add(logo_row);
  auto* heading = text(title, 15, p.text_secondary);
  heading->setObjectName("sign-in-title");
  column->add(heading, Qt::AlignHCenter);
  return column;
}

ui::Box* forgot_row(const palette::Palette& p) {
  auto* row = new ui::Box;
  row->set_row();
  // The stretch takes the free width and pushes the link to the right end.
  row->box_layout()->addStretch(1);
  auto* link = ui::clickable(new ui::Box, p.hover_tint);
  link->setObjectName("forgot");
  link->set_row()->set_padding(8, 3)->set_radius(7);
  link->add(text("Forgot your password?", 13.5, p.text_secondary));
  row->add(link);
  return row;
}

ui::Box* switch_line(const palette::Palette& p, const QString& question, const QString& link_text) {
  auto* line = new ui::Box;
  line->set_row(5);
  line->set_text_size(14);
  // Together with the stretch at the end, this centres the question and its link.
  line->box_layout()->addStretch(1);
  line->add(text(question, 14, p.text_secondary), Qt::AlignVCenter);
  // The link's 2-px underline is a bar of the accent colour under its text.
  auto* link = new ui::Box;
  link->setObjectName("switch-mode");
  // A gap of 0 lets the underline sit directly below the text; having no width of its own, the bar
  // takes that of the column.
  link->set_column(0)->set_clickable(true)->set_text_weight(600)->set_text_color(p.text);
  link->add(text(link_text, 14, std::nullopt));
  auto* underline = new ui::Box;
  underline->setFixedHeight(2);
  underline->set_fill(p.accent);
  link->add(underline);
  line->add(link, Qt::AlignVCenter);
  line->box_layout()->addStretch(1);
  return line;
}

ui::Box* back_button(const palette::Palette& p) {
  auto* back = ui::clickable(new ui::Box, p.hover_tint);
  back->setObjectName("back");
  back->set_row()->set_padding(10, 5)->set_radius(8);
  back->add(text("Back", 13.5, p.muted));
  return back;
}

// A null label is ignored, so a failed findChild can be passed in. The height is worked out once,
// so a label whose text changes later needs another call.
void keep_wrapped_height(ui::Label* label, int width) {
  if (label) label->setMinimumHeight(label->heightForWidth(width));
}

}  // namespace kest::sign_in
