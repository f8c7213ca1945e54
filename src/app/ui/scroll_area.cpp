/*
 * Sets up plain vertical scroll areas and keeps a long column's rows in step with the scrolling. A
 * ScrolledColumn looks for its enclosing area when shown and ties refresh() to that area's
 * vertical bar. drop_rows_outside lets a refresh delete the rows it no longer wants.
 */
#include "app/ui/scroll_area.hpp"

#include <QScrollBar>

#include "app/ui/palette.hpp"

namespace kest::ui {

void make_plain_vertical(QScrollArea* area) {
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  palette::style_scroll_bars(area);
  area->viewport()->setAutoFillBackground(false);
}

QAbstractScrollArea* enclosing_scroll_area(const QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  return nullptr;
}

// Both bounds are kept: with rows 2 to 6 made, first 3 and last 5 delete rows 2 and 6.
void drop_rows_outside(std::map<std::size_t, QWidget*>& made, std::size_t first, std::size_t last) {
  std::erase_if(made, [&](const auto& entry) {
    const bool outside = entry.first < first || entry.first > last;
    if (outside) delete entry.second;
    return outside;
  });
}

void ScrolledColumn::showEvent(QShowEvent* event) {
  // Once found, the area is kept, so later shows do not connect its bar again.
  if (!area_) {
    area_ = enclosing_scroll_area(this);
    if (area_) connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refresh(); });
  }
  QWidget::showEvent(event);
  refresh();
}

void ScrolledColumn::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refresh();
}

}  // namespace kest::ui
