#pragma once
// Embedded SVG icons ("icons/" + name + ".svg"), drawn in one colour.
#include <cstddef>

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kest::ui {

// Tinted icon pictures by name, size, colour and pixel ratio. UI thread only.
class IconCache {
 public:
  // The icon drawn `size` logical px square in `color`; a null pixmap when the
  // icon is not embedded.
  QPixmap pixmap(const QString& name, double size, const QColor& color, double pixel_ratio = 1);
  std::size_t size() const { return static_cast<std::size_t>(pixmaps_.size()); }

 private:
  QHash<QString, QPixmap> pixmaps_;
};

// The cache every `Icon` draws from.
IconCache& icon_cache();

// Draws an icon a fixed size square; it neither grows nor shrinks.
class Icon : public QWidget {
  Q_OBJECT
 public:
  Icon(QString name, double size, QColor color, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  double icon_size() const { return size_; }
  const QColor& color() const { return color_; }
  void set_color(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double size_;
  QColor color_;
};

}  // namespace kest::ui
