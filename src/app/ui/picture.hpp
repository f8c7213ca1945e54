#pragma once
// A decoded picture drawn into a square with rounded corners (a circle with
// ui::round_radius), scaled to fill it: the user's picture wherever it shows.
#include <QImage>
#include <QWidget>

namespace kest::ui {

class Picture : public QWidget {
 public:
  Picture(QImage image, int side, double radius, QWidget* parent = nullptr);
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  double radius_;
};

}  // namespace kest::ui
