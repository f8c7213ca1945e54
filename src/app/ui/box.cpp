/*
 * Box setters store the look and schedule a repaint, and paintEvent then draws fill, border and
 * focus ring from those stored values. Shadows and opacity take another path: the first setter
 * that needs them installs one shared graphics effect, which reads the box again whenever it
 * draws. Mouse, key and focus handlers keep the hover, press and focus flags, and emit `clicked`
 * only while the box is clickable. The layout is made once, before padding or children are applied
 * to it.
 */
#include "app/ui/box.hpp"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/palette.hpp"

namespace kest::ui {
namespace {

// A 120 x 40 box asking for 9999 gets 20, which makes its short ends half circles.
double clamp_radius(double radius, QSizeF size) {
  return std::clamp(radius, 0.0, std::min(size.width(), size.height()) / 2);
}

// Three passes of a box blur over the alpha of a premultiplied image
// approximate a Gaussian of the given standard deviation.
void blur(QImage& image, double sigma) {
  // Three boxes of width 2r + 1 have a combined variance of r(r + 1), so r near sigma comes close.
  // A shadow blur of 12 arrives as sigma 6 and gives radius 6, a 13 pixel window. The minimum of 1
  // keeps a small sigma from doing nothing.
  const int radius = std::max(1, static_cast<int>(std::lround(sigma)));
  const int w = image.width(), h = image.height();
  // Sized for the longer side, so one buffer serves both rows and columns.
  std::vector<int> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int outer = horizontal ? h : w, inner = horizontal ? w : h;
    for (int o = 0; o < outer; ++o) {
      auto pixel = [&](int i) -> QRgb& {
        const int x = horizontal ? i : o, y = horizontal ? o : i;
        return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
      };
      // The line is copied first because the loop below overwrites pixels whose old alpha the
      // window still has to subtract.
      for (int i = 0; i < inner; ++i) line[i] = qAlpha(pixel(i));
      int sum = 0;
      // The window starts centred on pixel 0, and positions outside the image count as
      // transparent.
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < inner) ? line[i] : 0;
      const int span = 2 * radius + 1;
      for (int i = 0; i < inner; ++i) {
        const int a = sum / span;
        QRgb& p = pixel(i);
        // With the colour channels at 0, any alpha is a valid premultiplied pixel.
        p = qRgba(0, 0, 0, a);
        const int leaving = i - radius, entering = i + radius + 1;
        // Sliding the window keeps the cost per pixel independent of the radius. At i = 10 with
        // radius 3 the window 7..13 becomes 8..14: 7 leaves and 14 enters.
        sum += (entering < inner ? line[entering] : 0) - (leaving >= 0 ? line[leaving] : 0);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

// Paints the box's shadows outside its bounds and its opacity over its children.
class BoxEffect : public QGraphicsEffect {
 public:
  explicit BoxEffect(Box* box) : QGraphicsEffect(box), box_(box) {}

  // Qt limits the effect's painting to this rectangle, so it must grow with the shadows. Blur 20,
  // spread 2 and offset (0, 8) give a reach of 30 on all four sides. Starting from 0 means a
  // negative spread never shrinks it below the box.
  QRectF boundingRectFor(const QRectF& rect) const override {
    double reach = 0;
    for (const Shadow& s : box_->shadows())
      reach = std::max(reach, s.blur + s.spread + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())));
    return rect.adjusted(-reach, -reach, reach, reach);
  }

 protected:
  void draw(QPainter* painter) override {
    painter->save();
    // Multiplied rather than replaced, so an opacity already set on the painter still counts. It
    // applies to the shadows too.
    painter->setOpacity(painter->opacity() * box_->opacity());
    // Shadows come before the source so that the box covers them, and before the transform is
    // reset below, since they use the box's own coordinates.
    for (const Shadow& s : box_->shadows()) draw_shadow(painter, s);
    if (box_->opacity() >= 1) {
      drawSource(painter);
    } else {
      // A widget source paints with painters of its own, so it is drawn into a
      // picture first and the picture is drawn at the box's opacity.
      QPoint offset;
      const QPixmap picture = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
      // The picture's offset is in device coordinates, so the painter's transform must not be
      // applied a second time.
      painter->setWorldTransform(QTransform());
      painter->drawPixmap(offset, picture);
    }
    painter->restore();
  }

 private:
  // Builds a black mask of the box's shape, blurs its alpha, then colours it. The order matters
  // because blur discards any colour.
  void draw_shadow(QPainter* painter, const Shadow& s) {
    const QRectF body = QRectF(box_->rect()).adjusted(-s.spread, -s.spread, s.spread, s.spread);
    // A negative spread can use up the box: 20 px wide with spread -10 leaves nothing to draw.
    if (body.isEmpty()) return;
    const int margin = static_cast<int>(std::ceil(s.blur));
    QImage image(body.size().toSize() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The inner scope ends this painter before blur writes to the pixels directly.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      // The corner grows with the spread, so radius 10 with spread 4 becomes 14 and stays
      // concentric with the box.
      const double r = clamp_radius(box_->radius() + s.spread, body.size());
      p.drawRoundedRect(QRectF(margin, margin, body.width(), body.height()), r, r);
    }
    // A CSS blur length is twice the standard deviation of its Gaussian.
    if (s.blur > 0) blur(image, s.blur / 2);
    QPainter tint(&image);
    // SourceIn keeps the mask's alpha and multiplies it by the alpha of the shadow colour.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), s.color);
    tint.end();
    // The margin is subtracted because the body starts that far inside the image.
    painter->drawImage(body.topLeft() + s.offset - QPointF(margin, margin), image);
  }

  Box* box_;
};

}  // namespace

// QFont takes pixel sizes only as integers, so fractional ones go through points: 14.5 px at 96
// dpi is 10.875 pt.
void set_font_px(QFont& font, double px) {
  if (px == std::floor(px)) {
    font.setPixelSize(static_cast<int>(px));
    return;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  font.setPointSizeF(px * 72.0 / dpi);
}

Box::Box(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

// Expects a box without a layout, as a QWidget holds only one. The margins are zeroed because Qt
// would otherwise use the style's defaults, so padding has to be set afterwards.
void Box::set_layout(QBoxLayout* layout, int gap) {
  layout_ = layout;
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(gap);
}

Box* Box::set_row(int gap) {
  set_layout(new QHBoxLayout(this), gap);
  return this;
}

Box* Box::set_column(int gap) {
  set_layout(new QVBoxLayout(this), gap);
  return this;
}

Box* Box::set_padding(int horizontal, int vertical) { return set_padding(horizontal, vertical, horizontal, vertical); }

Box* Box::set_padding(int left, int top, int right, int bottom) {
  // Without a layout a row is made, so a column must be chosen before the first padding or child.
  if (!layout_) set_row();
  layout_->setContentsMargins(left, top, right, bottom);
  return this;
}

Box* Box::add(QWidget* child, Qt::Alignment alignment, int stretch) {
  if (!layout_) set_row();
  layout_->addWidget(child, stretch, alignment);
  return this;
}

Box* Box::set_fill(std::optional<QColor> fill) {
  fill_ = fill;
  update();
  return this;
}

Box* Box::set_border(QColor color, double width) {
  border_color_ = color;
  border_width_ = width;
  update();
  return this;
}

Box* Box::set_radius(double radius) {
  radius_ = radius;
  update();
  return this;
}

Box* Box::set_hover_fill(std::optional<QColor> fill) {
  hover_fill_ = fill;
  update();
  return this;
}

Box* Box::set_shadows(std::vector<Shadow> shadows) {
  shadows_ = std::move(shadows);
  // An effect installed by set_opacity is reused, since a widget has one effect and a new one
  // would replace it.
  if (!graphicsEffect()) setGraphicsEffect(new BoxEffect(this));
  graphicsEffect()->update();
  return this;
}

Box* Box::set_text_color(QColor color) {
  text_color_ = color;
  update();
  return this;
}

Box* Box::set_text_size(double px) {
  text_size_ = px;
  // Starting from the current font keeps a weight that was set earlier.
  QFont f = font();
  set_font_px(f, px);
  setFont(f);
  return this;
}

Box* Box::set_text_weight(int weight) {
  text_weight_ = weight;
  QFont f = font();
  f.setWeight(static_cast<QFont::Weight>(weight));
  setFont(f);
  return this;
}

Box* Box::set_clickable(bool clickable) {
  clickable_ = clickable;
  if (clickable)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  // Reached with Tab only: a mouse click leaves no focus ring behind.
  setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
  return this;
}

Box* Box::set_opacity(double opacity) {
  opacity_ = opacity;
  if (!graphicsEffect()) setGraphicsEffect(new BoxEffect(this));
  graphicsEffect()->update();
  return this;
}

// The stored radius stays unclamped, so a round box remains round after a resize.
double Box::drawn_radius() const { return clamp_radius(radius_, size()); }

std::optional<QColor> Box::current_fill() const { return hovered_ && hover_fill_ ? hover_fill_ : fill_; }

void Box::paintEvent(QPaintEvent*) {
  const auto fill = current_fill();
  const bool border = border_width_ > 0 && border_color_.alpha() > 0;
  const bool ring = clickable_ && hasFocus() && keyboard_focus_;
  // A box with nothing of its own to show leaves its area to whatever is behind it.
  if (!fill && !border && !ring) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The border is drawn inside the box: its outer edge is the box's edge.
  const double inset = border ? border_width_ / 2 : 0;
  // A pen is centred on its path, so moving in by half the width keeps the stroke inside: a 1 px
  // border insets by 0.5 and turns radius 10 into 9.5.
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  const double radius = std::max(0.0, drawn_radius() - inset);
  p.setPen(border ? QPen(border_color_, border_width_) : QPen(Qt::NoPen));
  p.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(r, radius, radius);
  // Drawn last so that the ring lies over the border.
  if (ring) {
    constexpr double ring_width = 2;
    const QRectF inside = QRectF(rect()).adjusted(ring_width / 2, ring_width / 2, -ring_width / 2, -ring_width / 2);
    const double ring_radius = std::max(0.0, drawn_radius() - ring_width / 2);
    p.setPen(QPen(palette::kit_theme().ring, ring_width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inside, ring_radius, ring_radius);
  }
}

void Box::keyPressEvent(QKeyEvent* event) {
  const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  // Ignoring auto-repeat makes a held key click once. Other keys go to the base class and can
  // travel on to the parent.
  if (!clickable_ || !activates || event->isAutoRepeat()) return QWidget::keyPressEvent(event);
  event->accept();
  emit clicked();
}

void Box::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The ring marks where the keyboard is, not what a window activation chose.
  keyboard_focus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  update();
}

void Box::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // keyboard_focus_ may stay set here, because paintEvent also asks hasFocus() before drawing the
  // ring.
  update();
}

void Box::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  if (hover_fill_) update();
  QWidget::enterEvent(event);
}

void Box::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Leaving cancels a press, so a later release emits nothing.
  pressed_ = false;
  if (hover_fill_) update();
  QWidget::leaveEvent(event);
}

void Box::mousePressEvent(QMouseEvent* event) {
  if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  // Accepting the press keeps it from reaching a parent, such as a drag region behind the box.
  event->accept();
}

void Box::mouseReleaseEvent(QMouseEvent* event) {
  if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // A click needs both halves: a press that began on this box and a release within its bounds.
  const bool click = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  // Emitted last, so no member is touched after the connected slots have run.
  if (click) emit clicked();
}

}  // namespace kest::ui
