#pragma once
// A box whose border is a 1 px line on chosen edges only, and whose fill may
// round the lower corners alone: the control bar (a line on top, lower
// corners following the window's), the side panel (a line on its left) and
// the lines between the panels' parts.

#include <QColor>

#include "app/ui/box.hpp"

namespace kest::meeting {

class EdgeBox : public ui::Box {
  Q_OBJECT
 public:
  explicit EdgeBox(Qt::Edges edges, QColor line, QWidget* parent = nullptr);

  // The fill with only its lower corners rounded by `radius`.
  EdgeBox* set_lower_fill(QColor fill, double radius);
  Qt::Edges edges() const { return edges_; }
  const QColor& line_color() const { return line_; }
  double lower_radius() const { return lower_radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Edges edges_;
  QColor line_;
  std::optional<QColor> lower_fill_;
  double lower_radius_ = 0;
};

}  // namespace kest::meeting
