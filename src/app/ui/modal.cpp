/*
 * Builds a dialog card whose header holds the title and a close button; bodies are added after it.
 * A click on the button is only passed on as close_requested(), so whoever listens does the
 * closing.
 */
#include "app/ui/modal.hpp"

#include <QMouseEvent>

#include "app/ui/builders.hpp"
#include "app/ui/label.hpp"

namespace kest::modal {

Frame::Frame(const palette::Palette& palette, const QString& title, int width, QWidget* parent) : ui::Box(parent) {
  setObjectName("dialog");
  set_column(18);
  set_padding(24, 24);
  set_radius(16);
  set_fill(palette.surface);
  set_border(palette.border, 1);
  set_text_color(palette.text);
  setFixedWidth(width);

  auto* header = new ui::Box;
  header->set_row(0);
  auto* heading = new ui::Label(title);
  QFont font = heading->font();
  ui::set_font_px(font, 19);
  font.setWeight(QFont::Bold);
  // Setting the font on the label makes size and weight its own, so boxes around it cannot
  // override them in drawn_font().
  heading->setFont(font);
  header->add(heading, Qt::AlignVCenter, 1);

  auto* close = new ui::Box;
  close->setObjectName("dialog-close");
  close->setFixedSize(32, 32);
  close->set_row(0);
  close->set_radius(8);
  close->set_clickable(true);
  close->set_hover_fill(palette.hover_tint);
  close->add(ui::icon("close", 18, palette.text_secondary), Qt::AlignCenter);
  connect(close, &ui::Box::clicked, this, &Frame::close_requested);
  header->add(close, Qt::AlignVCenter);
  add(header);
}

void Frame::add_body(QWidget* child) { add(child); }

void Frame::mousePressEvent(QMouseEvent* event) {
  ui::Box::mousePressEvent(event);
  // Accepting comes after the base handler so that it has the last word; an ignored press would go
  // on to the parent widget.
  event->accept();
}

}  // namespace kest::modal
