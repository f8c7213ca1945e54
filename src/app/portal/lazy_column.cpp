/*
 * Lays out rows by arithmetic instead of a layout: row i sits at i times the row height plus gap.
 * The full height is fixed at construction, so the scroll range is right while few rows exist;
 * each refresh then drops the rows out of view and makes those that came into it.
 */
#include "app/portal/lazy_column.hpp"

#include <algorithm>

#include <QAbstractScrollArea>

namespace kest::portal {

LazyColumn::LazyColumn(std::size_t count, int gap, MakeRow make, QWidget* parent)
    : ui::ScrolledColumn(parent), count_(count), gap_(gap), make_(std::move(make)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Row 0 is made while the height is still 0, so it takes its own size hint, which then sets the
  // height for the rest.
  if (count_ > 0) row_height_ = row(0)->sizeHint().height();
  setFixedHeight(sizeHint().height());
}

QSize LazyColumn::sizeHint() const {
  const int rows = static_cast<int>(std::min<std::size_t>(count_, 1'000'000));
  const int height = rows == 0 ? 0 : rows * row_height_ + (rows - 1) * gap_;
  return {made_.empty() ? 0 : made_.begin()->second->sizeHint().width(), height};
}

QWidget* LazyColumn::row(std::size_t index) {
  if (const auto found = made_.find(index); found != made_.end()) return found->second;
  QWidget* made = make_(index);
  made->setParent(this);
  made->setGeometry(0, static_cast<int>(index) * (row_height_ + gap_), width(), row_height_ ? row_height_ : made->sizeHint().height());
  made->show();
  made_.emplace(index, made);
  return made;
}

void LazyColumn::resizeEvent(QResizeEvent*) {
  for (auto& [index, widget] : made_)
    widget->setGeometry(0, static_cast<int>(index) * (row_height_ + gap_), width(), row_height_);
  refresh();
}

void LazyColumn::refresh() {
  if (count_ == 0 || row_height_ <= 0 || !isVisible()) return;
  std::size_t first = 0;
  std::size_t last = count_ - 1;
  if (area()) {
    // The part of this column in view, a row added on each side.
    const QWidget* port = area()->viewport();
    const int pitch = row_height_ + gap_;
    // With rows of 50, a gap of 10 and a 300 px view scrolled to 600, top is 540 and bottom 960:
    // rows 9 to 16 are kept.
    const int top = mapFrom(port, QPoint(0, 0)).y() - pitch;
    const int bottom = top + port->height() + 2 * pitch;
    if (bottom < 0 || top > height()) {
      // The indexes are unsigned, so first above last stands for the empty range.
      first = 1;
      last = 0;  // nothing in view
    } else {
      first = static_cast<std::size_t>(std::max(0, top / pitch));
      last = std::min(count_ - 1, static_cast<std::size_t>(std::max(0, bottom / pitch)));
    }
  }
  ui::drop_rows_outside(made_, first, last);
  for (std::size_t index = first; index <= last && index < count_; ++index) row(index);
}

}  // namespace kest::portal
