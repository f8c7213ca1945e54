#include "app/ui/scroll_area.hpp"

namespace kest::ui {

QAbstractScrollArea* enclosing_scroll_area(const QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  return nullptr;
}

}  // namespace kest::ui
