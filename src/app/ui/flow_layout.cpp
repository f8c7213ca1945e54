/*
 * Wraps items into lines at their size hints. One routine both measures and places them, so the
 * height promised for a width matches the lines that setGeometry produces.
 */
#include "app/ui/flow_layout.hpp"

#include <algorithm>

namespace kest::ui {

FlowLayout::FlowLayout(int horizontal_gap, int vertical_gap)
    : horizontal_gap_(horizontal_gap), vertical_gap_(vertical_gap) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items until takeAt passes one to the caller.
FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // The minimum is the widest and the tallest single item, since lines can break between any two.
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x();
  int y = rect.y();
  int line_height = 0;
  for (QLayoutItem* item : items_) {
    const QSize size = item->sizeHint();
    // QRect::right() is x + width - 1, hence the + 1: in a 100 px wide rect an item ending at 100
    // still fits. The first test keeps an item that is too wide on the line it starts, instead of
    // leaving an empty one.
    if (x > rect.x() && x + size.width() > rect.right() + 1) {
      x = rect.x();
      y += line_height + vertical_gap_;
      line_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + horizontal_gap_;
    line_height = std::max(line_height, size.height());
  }
  // No gap follows the last line, and an empty layout gives 0.
  return y + line_height - rect.y();
}

}  // namespace kest::ui
