/*
 * Draws SVG assets as single-colour icons. The widget asks the shared cache for a pixmap at each
 * paint, and the cache renders on a miss. A new colour or screen scale therefore just selects
 * another entry, and nothing has to be invalidated.
 */
#include "app/ui/icon.hpp"

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "app/ui/assets.hpp"
#include "core/log/log.hpp"

namespace kest::ui {
namespace {

QPixmap render(const QString& name, int pixels, const QColor& color) {
  const QString path = QStringLiteral("icons/") + name + QStringLiteral(".svg");
  const auto bytes = assets::Assets::load(path.toStdString());
  if (!bytes || !*bytes) {
    log::warn("kest::ui", "no icon {}", path.toStdString());
    return {};
  }
  // fromRawData does not copy, so `bytes` has to outlive the renderer.
  QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>((*bytes)->data()),
                                                static_cast<qsizetype>((*bytes)->size())));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  // Every drawn shape takes the one colour, whatever the file's own colours.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  return QPixmap::fromImage(std::move(image));
}

}  // namespace

QPixmap IconCache::pixmap(const QString& name, double size, const QColor& color, double pixel_ratio) {
  // Rendered in device pixels: size 18 at ratio 1.5 gives 27. The key uses this number and the
  // colour with its alpha, so each combination is stored separately.
  const int pixels = static_cast<int>(std::ceil(size * pixel_ratio));
  const QString key =
      name + QLatin1Char('/') + QString::number(pixels) + QLatin1Char('/') + QString::number(color.rgba(), 16);
  if (const auto it = pixmaps_.constFind(key); it != pixmaps_.constEnd()) return *it;
  QPixmap pixmap = render(name, pixels, color);
  pixmap.setDevicePixelRatio(pixel_ratio);
  // A missing icon's null pixmap is stored too, so its warning is logged once per key instead of
  // at every paint.
  pixmaps_.insert(key, pixmap);
  return pixmap;
}

IconCache& icon_cache() {
  static IconCache cache;
  return cache;
}

Icon::Icon(QString name, double size, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
  // Rounded up so that a fractional size is not cut off: 18.5 gets a 19 px widget.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

void Icon::set_color(QColor color) {
  color_ = color;
  update();
}

void Icon::paintEvent(QPaintEvent*) {
  const QPixmap pixmap = icon_cache().pixmap(name_, size_, color_, devicePixelRatioF());
  if (pixmap.isNull()) return;
  QPainter painter(this);
  // The whole pixmap is scaled into the exact logical size, which evens out the rounding of its
  // pixel count.
  painter.drawPixmap(QRectF(0, 0, size_, size_), pixmap, QRectF(pixmap.rect()));
}

}  // namespace kest::ui
