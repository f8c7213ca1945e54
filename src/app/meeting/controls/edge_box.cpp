/*
 * Paints in three layers: the optional lower fill, then whatever the base box draws, then the edge
 * lines, which therefore stay on top. Setting a fill also asks for a repaint.
 */
#include "app/meeting/controls/edge_box.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace kest::meeting {

EdgeBox::EdgeBox(Qt::Edges edges, QColor line, QWidget* parent) : ui::Box(parent), edges_(edges), line_(line) {}

EdgeBox* EdgeBox::set_lower_fill(QColor fill, double radius) {
  lower_fill_ = fill;
  lower_radius_ = radius;
  update();
  return this;
}

void EdgeBox::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  if (lower_fill_) {
    // Half the shorter side is the limit, so the two arcs cannot overlap: radius 8 in a 30 by 10
    // area becomes 5.
    const double r = std::clamp(lower_radius_, 0.0, std::min(area.width(), area.height()) / 2);
    QPainterPath path;
    path.moveTo(area.topLeft());
    path.lineTo(area.topRight());
    path.lineTo(area.right(), area.bottom() - r);
    path.arcTo(QRectF(area.right() - 2 * r, area.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(area.left() + r, area.bottom());
    path.arcTo(QRectF(area.left(), area.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.closeSubpath();
    painter.fillPath(path, *lower_fill_);
  }
  // A widget takes one active painter at a time, so this one ends before the base paints.
  painter.end();
  ui::Box::paintEvent(event);
  QPainter lines(this);
  const int w = width(), h = height();
  if (edges_ & Qt::TopEdge) lines.fillRect(0, 0, w, 1, line_);
  if (edges_ & Qt::BottomEdge) lines.fillRect(0, h - 1, w, 1, line_);
  if (edges_ & Qt::LeftEdge) lines.fillRect(0, 0, 1, h, line_);
  if (edges_ & Qt::RightEdge) lines.fillRect(w - 1, 0, 1, h, line_);
}

}  // namespace kest::meeting
