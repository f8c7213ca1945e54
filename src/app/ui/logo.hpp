#pragma once
// The embedded word-mark "img/logo.svg", drawn in one colour with its
// proportions kept, centred in the size it is given.

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

namespace kest::ui {

// The logo in `color`, fitted into `size` logical px at `pixel_ratio`.
QPixmap logo_picture(const QColor& color, QSizeF size, qreal pixel_ratio);

// A fixed-size widget showing the logo.
class Logo : public QWidget {
 public:
  Logo(QColor color, QSize size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace kest::ui
