#include "app/ui/scroll_area.hpp"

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

}  // namespace kest::ui
