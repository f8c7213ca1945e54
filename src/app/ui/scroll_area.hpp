#pragma once
// The house's scroll areas: a plain vertical one, and finding the one a
// widget lies in, for lists that make only the rows in view.

#include <cstddef>
#include <map>

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace kest::ui {

// Sets up `area` as a plain vertical scroll area: no frame, no horizontal
// bar, the theme's scroll bar, its content sized to it and the background
// behind it showing through.
void make_plain_vertical(QScrollArea* area);

// The nearest scroll area among the widget's ancestors; null when none.
QAbstractScrollArea* enclosing_scroll_area(const QWidget* widget);

// Deletes the made rows whose index lies outside first..last.
void drop_rows_outside(std::map<std::size_t, QWidget*>& made, std::size_t first, std::size_t last);

// A column that makes only the rows in view of the scroll area it lies in:
// the area is found once the column shows, and the rows are asked for again
// whenever the area scrolls or the column shows or moves (rows above it grew
// or shrank). Outside a scroll area, area() stays null.
class ScrolledColumn : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  QAbstractScrollArea* area() const { return area_; }
  // Makes the rows in view and drops those far from it.
  virtual void refresh() = 0;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<QAbstractScrollArea> area_;
};

}  // namespace kest::ui
