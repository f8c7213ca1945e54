#pragma once
// A layout that places its widgets left to right at their size hints and
// starts a new line when the next one would pass the right edge: the wrapping
// rows of the settings' choices and overview tiles, of the meeting's menus and
// of its side panel.

#include <vector>

#include <QLayout>

namespace kest::ui {

class FlowLayout : public QLayout {
 public:
  FlowLayout(int horizontal_gap, int vertical_gap);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items inside `rect` (when `apply`) and gives the height used.
  int arrange(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
  int horizontal_gap_;
  int vertical_gap_;
};

}  // namespace kest::ui
