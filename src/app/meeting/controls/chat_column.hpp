#pragma once
// The chat list's column: one row per message, each as tall as its wrapped
// text. Heights are measured once per row and width, without making the row;
// only the rows in view of the scroll area (and one more on each side) are
// made. A row kept from the last list (the same ChatRow) keeps its height and
// its widget, so a message added below costs one row, not a relayout of all.
// Outside a scroll area every row is made. UI thread.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <QWidget>

#include "app/ui/scroll_area.hpp"

#include "app/meeting/chat_log.hpp"

namespace kest::meeting {

class ChatColumn : public ui::ScrolledColumn {
 public:
  using MakeRow = std::function<QWidget*(const ChatRow& row)>;
  // The row's height at a width of this column, in the font it inherits.
  using MeasureRow = std::function<int(const ChatRow& row, const QFont& font, int width)>;

  // Rows are measured at `width` until the column has a width of its own,
  // so that a list placed into its scroll area knows its height at once.
  ChatColumn(MakeRow make, MeasureRow measure, int width, QWidget* parent = nullptr);

  void set_rows(std::span<const std::shared_ptr<const ChatRow>> rows);

  std::size_t count() const { return entries_.size(); }
  // The rows made now, by index.
  const std::map<std::size_t, QWidget*>& made() const { return made_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void refresh() override;

 private:
  struct Entry {
    std::shared_ptr<const ChatRow> row;
    int top = 0;
    int height = 0;
  };
  // The indexes in view: first > last when none is.
  std::pair<std::size_t, std::size_t> in_view() const;
  // Tops from `from` on, and the column's height.
  void stack(std::size_t from);
  void place(std::size_t index, QWidget* row);

  MakeRow make_;
  MeasureRow measure_;
  std::vector<Entry> entries_;
  int measured_width_ = -1;
  std::map<std::size_t, QWidget*> made_;
};

}  // namespace kest::meeting
