#pragma once
// A column of equally tall rows that makes only the rows in view of its
// scroll area (and one more on each side), so a list of thousands costs
// what a screenful does. Rows are made again as the view scrolls; a row
// keeps no state of its own, so making it again changes nothing. Outside a
// scroll area every row is made. UI thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/ui/scroll_area.hpp"

namespace kest::portal {

class LazyColumn : public ui::ScrolledColumn {
  Q_OBJECT
 public:
  using MakeRow = std::function<QWidget*(std::size_t index)>;

  // The first row is made at once: its height is every row's.
  LazyColumn(std::size_t count, int gap, MakeRow make, QWidget* parent = nullptr);

  std::size_t count() const { return count_; }
  // The rows made now, by index.
  std::size_t made() const { return made_.size(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void refresh() override;

 private:
  QWidget* row(std::size_t index);

  std::size_t count_;
  int gap_;
  MakeRow make_;
  int row_height_ = 0;
  std::map<std::size_t, QWidget*> made_;
};

// Rows are made after the render that built the column, maybe once the
// lists it read were replaced: they read a copy of what the render saw.
template <class T>
std::shared_ptr<const std::vector<T>> rows_copy(const std::vector<T>& list) {
  return std::make_shared<const std::vector<T>>(list);
}

}  // namespace kest::portal
