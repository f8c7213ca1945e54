#include "app/meeting/controls/row_column.hpp"

#include <algorithm>
#include <unordered_map>

#include <QAbstractScrollArea>

namespace kest::meeting {

RowColumn::RowColumn(QWidget* parent) : ui::ScrolledColumn(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Rows lie from the top down: a column that grows repaints only what it gained.
  setAttribute(Qt::WA_StaticContents);
  setFixedHeight(0);
}

QSize RowColumn::sizeHint() const {
  const int rows = static_cast<int>(std::min<std::size_t>(keys_.size(), 1'000'000));
  return {row_width_, rows * row_height_};
}

void RowColumn::set_rows(std::vector<std::string> keys, MakeRow make) {
  // The rows made so far, by what they show.
  std::unordered_map<std::string, QWidget*> before;
  before.reserve(made_.size());
  for (const auto& [index, row] : made_) {
    if (!before.emplace(std::move(keys_[index]), row).second) delete row;
  }
  made_.clear();
  keys_ = std::move(keys);
  make_ = std::move(make);
  const auto take = [&](std::size_t index) -> QWidget* {
    const auto found = before.find(keys_[index]);
    if (found == before.end()) return place(index, make_(index));
    QWidget* row = found->second;
    before.erase(found);
    return place(index, row);
  };
  // The first row made sets every row's height.
  if (row_height_ == 0 && !keys_.empty()) {
    const QSize hint = take(0)->sizeHint();
    row_height_ = hint.height();
    row_width_ = hint.width();
  }
  // A new height may resize the column at once: the rows kept are placed
  // below, not made again there.
  placing_ = true;
  setFixedHeight(sizeHint().height());
  placing_ = false;
  const auto [first, last] = in_view();
  for (std::size_t index = first; index <= last && index < keys_.size(); ++index) {
    if (!made_.contains(index)) take(index);
  }
  for (const auto& [key, row] : before) delete row;
}

QWidget* RowColumn::place(std::size_t index, QWidget* row) {
  if (row->parentWidget() != this) row->setParent(this);
  row->setGeometry(0, static_cast<int>(index) * row_height_, width(), row_height_ ? row_height_ : row->sizeHint().height());
  row->show();
  made_[index] = row;
  return row;
}

std::pair<std::size_t, std::size_t> RowColumn::in_view() const {
  if (keys_.empty() || row_height_ <= 0 || !isVisible()) return {1, 0};
  if (!area()) return {0, keys_.size() - 1};
  // The part of this column in view, a row added on each side.
  const QWidget* port = area()->viewport();
  const int top = mapFrom(port, QPoint(0, 0)).y() - row_height_;
  const int bottom = top + port->height() + 2 * row_height_;
  if (bottom < 0 || top > height()) return {1, 0};
  return {static_cast<std::size_t>(std::max(0, top / row_height_)),
          std::min(keys_.size() - 1, static_cast<std::size_t>(std::max(0, bottom / row_height_)))};
}

void RowColumn::resizeEvent(QResizeEvent*) {
  for (auto& [index, row] : made_) row->setGeometry(0, static_cast<int>(index) * row_height_, width(), row_height_);
  refresh();
}

void RowColumn::refresh() {
  if (placing_) return;
  const auto [first, last] = in_view();
  ui::drop_rows_outside(made_, first, last);
  for (std::size_t index = first; index <= last && index < keys_.size(); ++index) {
    if (!made_.contains(index)) place(index, make_(index));
  }
}

}  // namespace kest::meeting
