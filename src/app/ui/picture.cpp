/*
 * Paints an image stretched over a fixed square, clipped to rounded corners.
 */
#include "app/ui/picture.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace kest::ui {

Picture::Picture(QImage image, int side, double radius, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), radius_(radius) {
  setFixedSize(side, side);
}

void Picture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Capped at half the shorter side: a radius of 99 on a 40 px square becomes 20, which gives a
  // circle.
  const double radius = std::min(radius_, std::min(width(), height()) / 2.0);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius, radius);
  painter.setClipPath(clip);
  painter.drawImage(QRectF(rect()), image_);
}

}  // namespace kest::ui
