#include "app/ui/logo.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include "app/ui/assets.hpp"

namespace kest::ui {

Logo::Logo(QColor color, QSize size, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(size); }

void Logo::paintEvent(QPaintEvent*) {
  const auto bytes = assets::Assets::get("img/logo.svg");
  if (!bytes) return;
  QSvgRenderer renderer(
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
  QPixmap picture(size() * devicePixelRatioF());
  picture.setDevicePixelRatio(devicePixelRatioF());
  picture.fill(Qt::transparent);
  QPainter tint(&picture);
  renderer.render(&tint, QRectF(QPointF(0, 0), QSizeF(size())));
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), color_);
  tint.end();
  QPainter(this).drawPixmap(0, 0, picture);
}

}  // namespace kest::ui
