/*
 * Shows a long chat while making widgets only for the rows near the visible part. Each entry has a
 * row, a measured height and a top; made_ maps an entry's index to its widget. New rows are
 * measured in set_rows, stack turns heights into tops, place applies them to widgets, and refresh
 * drops and makes widgets as the view requires. Anything that shifts indexes must therefore renew
 * made_ too.
 */
#include "app/meeting/controls/chat_column.hpp"

#include <algorithm>
#include <unordered_map>

#include <QAbstractScrollArea>

namespace kest::meeting {

ChatColumn::ChatColumn(MakeRow make, MeasureRow measure, int width, QWidget* parent)
    : ui::ScrolledColumn(parent), make_(std::move(make)), measure_(std::move(measure)), measured_width_(width) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(0);
}

// Right only once stack has set the last entry's top.
QSize ChatColumn::sizeHint() const { return {0, entries_.empty() ? 0 : entries_.back().top + entries_.back().height}; }

// Rows are compared by pointer, which works because a changed message comes with a new ChatRow.
void ChatColumn::set_rows(std::span<const std::shared_ptr<const ChatRow>> rows) {
  // The rows kept in their places: everything when messages were only added.
  std::size_t same = 0;
  while (same < entries_.size() && same < rows.size() && entries_[same].row == rows[same]) ++same;
  if (same == entries_.size() && same == rows.size()) return;
  const auto measure = [&](const ChatRow& row) { return measure_(row, font(), measured_width_); };
  // Rows were only added: with 3 entries and 5 rows, same is 3, and only rows 3 and 4 are
  // measured. A shorter list goes to the other branch.
  if (same == entries_.size()) {
    entries_.reserve(rows.size());
    for (std::size_t index = same; index < rows.size(); ++index)
      entries_.push_back({rows[index], 0, measure(*rows[index])});
  } else {
    // A message changed or the history came in: rows are found by what they
    // were made from, and only the new ones measured and made.
    std::unordered_map<const ChatRow*, std::pair<int, QWidget*>> before;
    before.reserve(entries_.size());
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      const auto made = made_.find(index);
      before.emplace(entries_[index].row.get(),
                     std::pair{entries_[index].height, made == made_.end() ? nullptr : made->second});
    }
    // Indexes may have shifted, so kept widgets are entered again under their new ones; until then
    // only `before` holds them.
    made_.clear();
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
      const auto found = before.find(rows[index].get());
      if (found == before.end()) {
        entries.push_back({rows[index], 0, measure(*rows[index])});
        continue;
      }
      entries.push_back({rows[index], 0, found->second.first});
      // The null left behind marks the widget as taken, so the delete loop below frees only those
      // whose row is gone.
      if (found->second.second) made_[index] = std::exchange(found->second.second, nullptr);
    }
    for (const auto& [row, kept] : before) delete kept.second;
    entries_ = std::move(entries);
    same = 0;
  }
  stack(same);
  for (const auto& [index, row] : made_) place(index, row);
  refresh();
}

// Entries before `from` must already have their tops. Heights 20, 30 and 25 give tops 0, 20 and 50
// and a column height of 75.
void ChatColumn::stack(std::size_t from) {
  int top = from == 0 ? 0 : entries_[from - 1].top + entries_[from - 1].height;
  for (std::size_t index = from; index < entries_.size(); ++index) {
    entries_[index].top = top;
    top += entries_[index].height;
  }
  setFixedHeight(sizeHint().height());
}

void ChatColumn::place(std::size_t index, QWidget* row) {
  if (row->parentWidget() != this) row->setParent(this);
  row->setGeometry(0, entries_[index].top, width(), entries_[index].height);
  row->show();
  // Callers loop over made_ while calling this. The key then exists already, so nothing is
  // inserted and their iterators stay valid.
  made_[index] = row;
}

// Returns the first and last index, both included; {1, 0} is the empty range. Without a scroll
// area all rows count as in view.
std::pair<std::size_t, std::size_t> ChatColumn::in_view() const {
  if (entries_.empty() || !isVisible()) return {1, 0};
  if (!area()) return {0, entries_.size() - 1};
  const QWidget* port = area()->viewport();
  // The viewport's top in the column's own coordinates; negative when the column starts below it.
  const int top = mapFrom(port, QPoint(0, 0)).y();
  const int bottom = top + port->height();
  if (bottom < 0 || top > height()) return {1, 0};
  // The first row reaching below the top and the last starting above the
  // bottom, a row added on each side.
  const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                          [&](const Entry& entry) { return entry.top + entry.height <= top; });
  const auto end = std::partition_point(first, entries_.end(), [&](const Entry& entry) { return entry.top < bottom; });
  const std::size_t first_index = static_cast<std::size_t>(first - entries_.begin());
  const std::size_t end_index = static_cast<std::size_t>(end - entries_.begin());
  // end_index is one past the last visible row and so already the extra row below. With ten rows
  // of 20 px and a view from 50 to 110, rows 2 to 5 show and {1, 6} is returned.
  return {first_index == 0 ? 0 : first_index - 1, std::min(entries_.size() - 1, end_index)};
}

void ChatColumn::resizeEvent(QResizeEvent*) {
  // stack sets the height and can cause another resize event; with the new width already stored,
  // that one measures nothing again.
  if (width() != measured_width_) {
    // Wrapped text is as tall as its width makes it.
    measured_width_ = width();
    for (Entry& entry : entries_) entry.height = measure_(*entry.row, font(), measured_width_);
    stack(0);
  }
  for (const auto& [index, row] : made_) place(index, row);
  refresh();
}

void ChatColumn::refresh() {
  const auto [first, last] = in_view();
  ui::drop_rows_outside(made_, first, last);
  // The empty range {1, 0} ends this loop at once, so a hidden column makes no widgets.
  for (std::size_t index = first; index <= last && index < entries_.size(); ++index)
    if (!made_.contains(index)) place(index, make_(*entries_[index].row));
}

}  // namespace kest::meeting
