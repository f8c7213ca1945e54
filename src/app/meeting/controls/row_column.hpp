#pragma once
// A column of equally tall rows, each known by a key that changes whenever
// what the row shows changes. Only the rows in view of its scroll area (and
// one more on each side) are made; when the list changes, a row whose key is
// still listed is moved to its new place instead of being made again, so one
// more entry in a long list costs one row, not a screenful. Outside a scroll
// area every row is made. UI thread.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "app/ui/scroll_area.hpp"

namespace kest::meeting {

class RowColumn : public ui::ScrolledColumn {
 public:
  using MakeRow = std::function<QWidget*(std::size_t index)>;

  explicit RowColumn(QWidget* parent = nullptr);

  // Shows one row per key; `make` makes the row at an index of this list.
  void set_rows(std::vector<std::string> keys, MakeRow make);

  std::size_t count() const { return keys_.size(); }
  // The rows made now, by index.
  const std::map<std::size_t, QWidget*>& made() const { return made_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void refresh() override;

 private:
  // The indexes in view: first > last when none is.
  std::pair<std::size_t, std::size_t> in_view() const;
  QWidget* place(std::size_t index, QWidget* row);

  std::vector<std::string> keys_;
  MakeRow make_;
  bool placing_ = false;
  int row_height_ = 0;
  int row_width_ = 0;
  std::map<std::size_t, QWidget*> made_;
};

}  // namespace kest::meeting
