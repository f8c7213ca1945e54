/*
 * Paints the hand-over backdrop from the values last given to `show_frame`. That call only stores
 * them and asks for a repaint; `paintEvent` then turns the timeline value into an opacity for each
 * layer and draws picture, logo and cover from bottom to top, leaving out a layer whose opacity is
 * 0. The tinted logo is cached between paints.
 */
#include "app/sign_in/warp_backdrop.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/sign_in/backdrop_timeline.hpp"
#include "app/ui/logo.hpp"
#include "app/ui/palette.hpp"

namespace kest::sign_in {
namespace {

// The backdrop logo is never wider than this (logical px).
constexpr float widest_logo = 300.0f;

QPainterPath rounded(const QRectF& rect, int radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The part of `picture` that covers `target` with its aspect ratio kept.
QRectF cover_source(const QSizeF& picture, const QSizeF& target) {
  // The larger ratio fills the target, and the excess is cut equally from both sides: a 200 × 100
  // picture on a 100 × 100 target has scale 1 and shows the 100 × 100 part starting at (50, 0).
  // The picture's sides must not be 0.
  const double scale = std::max(target.width() / picture.width(), target.height() / picture.height());
  const QSizeF shown(target.width() / scale, target.height() / scale);
  return QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
}

}  // namespace

WarpBackdrop::WarpBackdrop(QWidget* parent) : QWidget(parent) {
  setObjectName("sign-in-warp");
  // Qt then doesn't erase the widget before painting, so the page beneath shows through where the
  // layers are transparent.
  setAttribute(Qt::WA_NoSystemBackground);
}

void WarpBackdrop::show_frame(float t, QImage picture, int radius) {
  t_ = t;
  picture_ = std::move(picture);
  radius_ = radius;
  // Repaints are merged, so of several calls before the next paint only the last is drawn.
  update();
}

const QPixmap& WarpBackdrop::logo(const QColor& colour) {
  const qreal ratio = devicePixelRatioF();
  // The logo's changing width plays no part here: it is drawn once at a fixed size and scaled when
  // painted, so only a new colour or screen scale forces a redraw.
  if (logo_.isNull() || logo_colour_ != colour || logo_.devicePixelRatio() != ratio) {
    logo_colour_ = colour;
    logo_ = ui::logo_picture(colour, QSizeF(widest_logo, backdrop::logo_height(widest_logo)), ratio);
  }
  return logo_;
}

void WarpBackdrop::paintEvent(QPaintEvent*) {
  const palette::Palette p = palette::Palette::global();
  const QRectF all = rect();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  if (const float opacity = backdrop::picture_opacity(t_); opacity > 0) {
    // The layer fades as one: its opaque picture, once there, covers its fill.
    painter.setOpacity(opacity);
    const QPainterPath shape = rounded(all, radius_);
    if (picture_.isNull()) {
      painter.fillPath(shape, p.panel);
    } else {
      // Saving and restoring confines the clip to the picture; the logo and the cover are drawn
      // without it.
      painter.save();
      if (radius_ > 0) painter.setClipPath(shape);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(all, picture_, cover_source(picture_.size(), all.size()));
      painter.restore();
    }
  }

  if (const float opacity = backdrop::logo_opacity(t_); opacity > 0) {
    painter.setOpacity(opacity);
    const float width = backdrop::logo_width(static_cast<float>(all.width()), t_);
    const QSizeF size(width, backdrop::logo_height(width));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(all.center() - QPointF(size.width() / 2, size.height() / 2), size), logo(p.on_accent),
                       QRectF(logo(p.on_accent).rect()));
  }

  if (const float opacity = backdrop::cover_opacity(t_); opacity > 0) {
    painter.setOpacity(opacity);
    painter.fillPath(rounded(all, radius_), p.background);
  }
}

// The form beneath is out of reach while the backdrop is up.
void WarpBackdrop::mousePressEvent(QMouseEvent* event) { event->accept(); }

}  // namespace kest::sign_in
