#pragma once
// The embedded word-mark ("img/logo.svg"), drawn in one colour at a fixed size.
#include <QColor>
#include <QSize>
#include <QWidget>

namespace kest::ui {

class Logo : public QWidget {
 public:
  Logo(QColor color, QSize size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace kest::ui
