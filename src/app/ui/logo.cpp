/*
 * Renders the embedded SVG onto a transparent pixmap and then recolours it; Logo does this again
 * on each paint, at its current size and pixel ratio.
 */
#include "app/ui/logo.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include "app/ui/assets.hpp"

namespace kest::ui {

QPixmap logo_picture(const QColor& color, QSizeF size, qreal pixel_ratio) {
  // Allocated in physical pixels: 100 x 40 at ratio 2 gives 200 x 80, while painting stays in
  // logical units.
  QPixmap picture((size * pixel_ratio).toSize());
  picture.setDevicePixelRatio(pixel_ratio);
  picture.fill(Qt::transparent);
  const auto bytes = assets::Assets::get("img/logo.svg");
  if (!bytes) return picture;
  QSvgRenderer renderer(
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  QPainter tint(&picture);
  renderer.render(&tint, QRectF(QPointF(0, 0), size));
  // SourceIn keeps the alpha already drawn and replaces its colour, so the fill tints only the
  // logo's shape.
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(QRectF(QPointF(0, 0), size), color);
  return picture;
}

Logo::Logo(QColor color, QSize size, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(size); }

void Logo::paintEvent(QPaintEvent*) {
  QPainter(this).drawPixmap(0, 0, logo_picture(color_, QSizeF(size()), devicePixelRatioF()));
}

}  // namespace kest::ui
