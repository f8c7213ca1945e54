/*
 * Draws the stage's pieces on a painter the caller supplies and caches the parts that are costly
 * to prepare: fonts, shaped texts, emoji images and rounded frame corners. A tile with a picture
 * goes through the framed-picture path, where the picture is laid down square and edges and corner
 * images cover its rim; a tile without one is two filled shapes and an avatar. Boxes are first
 * rounded to whole pixels, so images can be copied with antialiasing off. The text, emoji and
 * corner caches are emptied when they pass a size limit, so a reference taken from them must be
 * used before the next lookup that may insert. The fonts are kept for good, and no cache has a
 * lock.
 */
#include "app/meeting/stage/stage_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include <QFontMetricsF>
#include <QPainterPath>

#include "app/meeting/stage/tile_look.hpp"
#include "app/ui/box.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/icon.hpp"

namespace kest::meeting {

namespace {

// Fonts by (size in tenths of a pixel, weight, emoji first): a paint asks
// for a handful.
const QFont& cached_font(float px, int weight, bool emoji_first) {
  // A std::map does not move its entries and none is erased here, so a returned reference stays
  // valid while more fonts are added; the theater banner holds two at once.
  static std::map<std::tuple<int, int, bool>, QFont> fonts;
  // Adding 0.5 before the cut rounds to the nearest tenth: 12.5 px gives 125 and an avatar's 10.4
  // px gives 104. Sizes that round to the same tenth share the font made first.
  const std::tuple key{static_cast<int>(px * 10 + 0.5f), weight, emoji_first};
  auto found = fonts.find(key);
  if (found == fonts.end()) {
    QFont font;
    const QString inter = QStringLiteral("Inter"), emoji = QStringLiteral("Noto Color Emoji");
    font.setFamilies(emoji_first ? QStringList{emoji, inter} : QStringList{inter, emoji});
    ui::set_font_px(font, px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    found = fonts.emplace(key, font).first;
  }
  return found->second;
}

}  // namespace

const QFont& stage_font(float px, int weight) { return cached_font(px, weight, false); }

const QFont& emoji_font(float px) { return cached_font(px, 400, true); }

// Returns the white-penned drawing of an emoji at a whole-pixel size, made on first use. The
// reference points into the hash, so use it before the next call, which may insert or clear.
const EmojiImages::Drawn& EmojiImages::get(const QString& emoji, float px, double ratio) {
  const int size = std::max(1, static_cast<int>(std::lround(px)));
  // The separator keeps the numbers from running together: size 12 with ratio 1 and size 1 with
  // ratio 21 would otherwise both end in "121".
  const QString key = emoji + QChar(0x1f) + QString::number(size) + QChar(0x1f) + QString::number(ratio);
  if (const auto found = drawn_.constFind(key); found != drawn_.constEnd()) return *found;
  // Peers choose the emoji: start again rather than grow.
  if (drawn_.size() > 512) drawn_.clear();
  const QFont& font = emoji_font(static_cast<float>(size));
  const QFontMetricsF metrics(font);
  // The width is at least 1 so that a text with no advance still gives an image a painter can
  // open.
  const QSizeF logical(std::max(1.0, std::ceil(metrics.horizontalAdvance(emoji))), std::ceil(metrics.height()));
  Drawn drawn;
  drawn.image = QImage((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so that the drawing below is in logical pixels: a 30 × 36 emoji
  // at ratio 2 is drawn as such into 60 × 72 real pixels.
  drawn.image.setDevicePixelRatio(ratio);
  drawn.image.fill(Qt::transparent);
  drawn.ascent = static_cast<float>(metrics.ascent());
  QPainter into(&drawn.image);
  into.setRenderHint(QPainter::Antialiasing);
  into.setRenderHint(QPainter::SmoothPixmapTransform);
  into.setFont(font);
  into.setPen(Qt::white);
  into.drawText(QPointF(0, metrics.ascent()), emoji);
  // The painter must let go of the image before the image is moved into the cache.
  into.end();
  return *drawn_.insert(key, std::move(drawn));
}

// The common lookup behind get and width. When both are called with the same arguments they read
// one entry, so the measured width belongs to the text as drawn, after any cut. A different limit
// makes a separate entry.
const TextCache::Entry& TextCache::entry(const QString& text, const QFont& font, float max_width) {
  const QString key = text + QChar(0x1f) + QString::number(font.pixelSize()) + QChar(0x1f) +
                      QString::number(font.pointSizeF()) + QChar(0x1f) + QString::number(font.weight()) +
                      QChar(0x1f) + QString::number(max_width);
  if (const auto found = entries_.constFind(key); found != entries_.constEnd()) return *found;
  // A long meeting sees many names and sizes; start again rather than grow.
  if (entries_.size() > 2048) entries_.clear();
  const QFontMetricsF metrics(font);
  const QString shown = max_width < 0 ? text : metrics.elidedText(text, Qt::ElideRight, max_width);
  Entry made;
  made.text = QStaticText(shown);
  made.text.setTextFormat(Qt::PlainText);
  // Does the layout now, for an unscaled painter and this font; drawing with another font or a
  // scaling transform would make Qt lay the text out again.
  made.text.prepare(QTransform(), font);
  made.width = static_cast<float>(metrics.horizontalAdvance(shown));
  return *entries_.insert(key, made);
}

const QStaticText& TextCache::get(const QString& text, const QFont& font, float width) {
  return entry(text, font, width).text;
}

float TextCache::width(const QString& text, const QFont& font, float max_width) {
  return entry(text, font, max_width).width;
}

QColor white_alpha(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }
QColor black_alpha(double alpha) { return QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)); }

namespace {

// The four corners of a frame, each r × r: the colour outside, the border
// ring, and a clear inside, drawn once per look and copied onto every tile.
struct FrameCorners {
  std::array<QImage, 4> corners;  // top-left, top-right, bottom-left, bottom-right
};

// Callers pass the radius as a whole number, so few distinct looks arise and a tile's corners are
// usually found ready. The reference holds until the next call that inserts or clears.
const FrameCorners& frame_corners(float radius, float border, const QColor& border_colour, const QColor& outside,
                                  double ratio) {
  static QHash<QString, FrameCorners> made;
  const QString key = QStringList{QString::number(radius), QString::number(border), QString::number(ratio),
                                  QString::number(border_colour.rgba()), QString::number(outside.rgba())}
                          .join(',');
  if (const auto found = made.constFind(key); found != made.constEnd()) return *found;
  if (made.size() > 64) made.clear();
  FrameCorners out;
  // Real pixels, rounded up so the whole arc fits: radius 10 at ratio 1.25 is 12.5 and gives a 13
  // pixel image.
  const int side = std::max(1, static_cast<int>(std::ceil(radius * ratio)));
  // The low bit of i means right and the high bit bottom, which gives the order of the array. For
  // i = 1 and radius 10 the 20 × 20 shape starts at x = -10, so its top-right arc falls inside the
  // image.
  for (int i = 0; i < 4; ++i) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Three steps build the corner: the outside colour everywhere, the border's rounded shape over
    // it, then the inner shape erased to transparent so that the picture underneath shows through.
    image.fill(outside);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The whole rounded shape placed so that this image shows its corner i.
    const QRectF shape((i % 2) ? radius - 2 * radius : 0, (i / 2) ? radius - 2 * radius : 0, 2 * radius, 2 * radius);
    p.setBrush(border_colour);
    p.drawRoundedRect(shape, radius, radius);
    // This mode takes away what the brush covers; only the brush's opacity counts, not its black.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(Qt::black);
    // Radius 10 with border 2 leaves an inner radius of 8. A border wider than the radius gives
    // square inner corners, and a border of 0 erases the whole shape, leaving just the outside
    // colour.
    const double inner = std::max(radius - border, 0.0f);
    p.drawRoundedRect(shape.adjusted(border, border, -border, -border), inner, inner);
    p.end();
    out.corners[i] = image;
  }
  return *made.insert(key, out);
}

}  // namespace

// Rounds the edges and not the size. A box from 10.4 of width 20.4 ends at 30.8 and covers pixels
// 10 up to 31, and a neighbour starting at 30.8 also begins at 31. A negative size, which the
// theater's picture area can have, becomes 0 and reads as empty.
QRect pixel_box(const QRectF& rect) {
  const int left = static_cast<int>(std::lround(rect.left()));
  const int top = static_cast<int>(std::lround(rect.top()));
  const int right = static_cast<int>(std::lround(rect.left() + rect.width()));
  const int bottom = static_cast<int>(std::lround(rect.top() + rect.height()));
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

// The widget scales pictures to this rectangle and the frame painter draws them at it, so both
// must pass the same box and border. A 100 × 60 box with border 2 gives 96 × 56; a box thinner
// than two borders gives an empty inside.
QRect frame_inside(const QRectF& box, float border) {
  const int b = static_cast<int>(std::lround(border));
  const QRect pixels = pixel_box(box);
  return {pixels.x() + b, pixels.y() + b, std::max(pixels.width() - 2 * b, 0), std::max(pixels.height() - 2 * b, 0)};
}

namespace {

// The corner images of a frame drawn at the four corners of `box` (whole
// pixels; x + width is the first pixel past the box).
void paint_corners(QPainter& painter, const QRect& box, float radius, float border, const QColor& border_colour,
                   const QColor& outside) {
  // Whole pixels and at most half of the shorter side, so that the four images never overlap:
  // radius 10 in a box 15 high becomes 7.
  const int r = static_cast<int>(std::floor(std::min({static_cast<double>(radius), box.width() / 2.0, box.height() / 2.0})));
  if (r <= 0) return;
  const FrameCorners& corners =
      frame_corners(static_cast<float>(r), border, border_colour, outside, painter.device()->devicePixelRatioF());
  const int right = box.x() + box.width() - r, bottom = box.y() + box.height() - r;
  painter.drawImage(QPoint(box.x(), box.y()), corners.corners[0]);
  painter.drawImage(QPoint(right, box.y()), corners.corners[1]);
  painter.drawImage(QPoint(box.x(), bottom), corners.corners[2]);
  painter.drawImage(QPoint(right, bottom), corners.corners[3]);
}

}  // namespace

// With a border of 0 the corner images hold no ring, just the outside colour with a soft inner
// edge. Call it after the content, which it covers.
void paint_outside_corners(QPainter& painter, const QRect& box, float radius, const QColor& outside) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  paint_corners(painter, box, radius, 0, outside, outside);
  painter.restore();
}

// The order matters: the square picture first, then the straight edges, then the corner images
// that hide the picture's own corners. The size of `fitted` is not checked here;
// StageWidget::fitted compares it with the target beforehand.
void paint_framed_picture(QPainter& painter, const QImage& picture, const PictureFrame& frame, const QImage* fitted) {
  const QRect box = pixel_box(frame.box);
  if (box.isEmpty()) return;
  const int b = static_cast<int>(std::lround(frame.border));
  const QRect inside = frame_inside(frame.box, frame.border);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (fitted && !fitted->isNull()) {
    painter.drawImage(inside.topLeft(), *fitted);
  } else if (!picture.isNull() && picture.width() > 0 && picture.height() > 0 && !inside.isEmpty()) {
    // The part of the picture that covers the inside, drawn with the scaled
    // image path: no clip mask and no scaled copy.
    const double scale = std::max(static_cast<double>(inside.width()) / picture.width(),
                                  static_cast<double>(inside.height()) / picture.height());
    // The larger scale makes the picture cover the inside, and this turns the inside back into
    // source pixels. A 1280 × 720 picture in a 196 × 196 inside shows 720 × 720 of it, starting at
    // x = 280.
    const QSizeF shown(inside.width() / scale, inside.height() / scale);
    const QRectF source(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2),
                        shown);
    painter.drawImage(QRectF(inside), picture, source);
  }
  // The border's straight edges, then the four corners with the outside
  // colour and the rounded ring baked in.
  const int r = static_cast<int>(std::floor(std::min({static_cast<double>(frame.radius), box.width() / 2.0, box.height() / 2.0})));
  const int x = box.x(), y = box.y(), w = box.width(), h = box.height();
  // The edges stop short of the corner squares, which bring their own piece of the ring. In a 100
  // × 60 box with r = 10 and b = 2 the top edge is 80 × 2. The r here has to be worked out as in
  // paint_corners or gaps appear.
  painter.fillRect(QRect(x + r, y, w - 2 * r, b), frame.border_colour);
  painter.fillRect(QRect(x + r, y + h - b, w - 2 * r, b), frame.border_colour);
  painter.fillRect(QRect(x, y + r, b, h - 2 * r), frame.border_colour);
  painter.fillRect(QRect(x + w - b, y + r, b, h - 2 * r), frame.border_colour);
  paint_corners(painter, box, frame.radius, frame.border, frame.border_colour, frame.outside);
  painter.restore();
}

// Antialiasing is off for the copy so that a fractional target keeps hard edges, and it is on
// afterwards whatever it was before.
void paint_fit(QPainter& painter, const QImage& picture, const QRectF& box) {
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0 || box.isEmpty()) return;
  const Rect target = fit_rect(static_cast<float>(picture.width()), static_cast<float>(picture.height()),
                               {static_cast<float>(box.x()), static_cast<float>(box.y()),
                                static_cast<float>(box.width()), static_cast<float>(box.height())});
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawImage(QRectF(target.x, target.y, target.width, target.height), picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
}

// The initials are 40% of the diameter, so a 26 px badge uses 10.4 px text, and never below 1 px.
// Pen, brush and font are left changed; callers set their own afterwards.
void paint_avatar(QPainter& painter, const QString& name, QPointF centre, float size, TextCache& texts) {
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::avatar_color(name));
  painter.drawEllipse(box);
  const QFont& font = stage_font(std::max(size * 0.4f, 1.0f), 700);
  const QString initials = ui::initials(name);
  const QStaticText& text = texts.get(initials, font);
  painter.setPen(Qt::white);
  painter.setFont(font);
  const QSizeF shown = text.size();
  painter.drawStaticText(QPointF(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2), text);
}

void paint_icon(QPainter& painter, const QString& name, QRectF box, const QColor& colour) {
  const QPixmap pixmap = ui::icon_cache().pixmap(name, box.width(), colour, painter.device()->devicePixelRatioF());
  if (!pixmap.isNull()) painter.drawPixmap(box.topLeft(), pixmap);
}

void paint_large_shadow(QPainter& painter, const QRectF& box, float radius) {
  // Two layers, (0, 10) blur 15 spread -3 and (0, 4) blur 6 spread -4, black
  // at 10%: each drawn as rings of falling opacity, which reads as the blur
  // without a blurred image per frame.
  struct Layer {
    float dy, blur, spread;
  };
  painter.save();
  painter.setPen(Qt::NoPen);
  for (const Layer layer : {Layer{10, 15, -3}, Layer{4, 6, -4}}) {
    constexpr int rings = 5;
    for (int i = rings; i >= 1; --i) {
      // For the first layer the outermost ring grows the box by 4.5 (-3 + 15 × 0.5) and the
      // innermost shrinks it by 7.5 (-3 - 15 × 0.3). Where the five rings of 2% overlap they add
      // up to nearly 10%.
      const float grow = layer.spread + layer.blur * (static_cast<float>(i) / rings - 0.5f);
      const QRectF ring = box.adjusted(-grow, -grow + layer.dy, grow, grow + layer.dy);
      // A small box can shrink to nothing in the inner rings.
      if (ring.isEmpty()) continue;
      painter.setBrush(black_alpha(0.1 / rings));
      const float r = std::max(radius + grow, 0.0f);
      painter.drawRoundedRect(ring, r, r);
    }
  }
  painter.restore();
}

void paint_tile(QPainter& painter, const palette::Palette& p, const TileScene& tile, TextCache& texts,
                const QImage* fitted) {
  // Held as a QRectF on purpose of its edges: right() and bottom() are then x + width and y +
  // height, while QRect's would be one pixel less.
  const QRectF box = pixel_box(tile.rect);
  if (box.width() <= 0 || box.height() <= 0) return;
  // Sizes from the layout's own numbers: the chip's text size switches at a
  // height of exactly 140, not at a rounded one.
  const float w = static_cast<float>(tile.rect.width()), h = static_cast<float>(tile.rect.height());
  const float radius = std::min({10.0f, static_cast<float>(box.width()) / 2, static_cast<float>(box.height()) / 2});
  const QColor border = tile.speaking ? p.accent : p.tile_border;
  if (!tile.picture.isNull()) {
    // The border of 2 must match the one StageWidget passes to frame_inside, or the scaled picture
    // would not fill the frame. The box is whole already, so rounding it again changes nothing.
    paint_framed_picture(painter, tile.picture, {box, radius, 2, border, p.stage}, fitted);
  } else {
    // The 2 px border as the outer fill and the inside over it: two fills
    // cost less than stroking a rounded outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(border);
    painter.drawRoundedRect(box, radius, radius);
    const QRectF inside = box.adjusted(2, 2, -2, -2);
    const float inner_radius = std::max(radius - 2, 0.0f);
    if (!inside.isEmpty()) {
      painter.setBrush(p.tile);
      painter.drawRoundedRect(inside, inner_radius, inner_radius);
    }
    // The avatar is capped by both sides, so it does not stick out of a narrow or flat tile.
    paint_avatar(painter, tile.name, box.center(), std::min({tile_avatar_size(h), w, h}), texts);
  }

  if (tile.chip) {
    const QFont& font = stage_font(tile_chip_text_size(h));
    const float line = static_cast<float>(QFontMetricsF(font).height());
    const float chip_height = line + 6;
    const float icon = tile.mic_off ? 13 + 5 : 0;
    // What is left for the name after 6 px margins, 7 px padding on both sides and the icon with
    // its gap. With w = 200 and the microphone off that is 200 - 12 - 14 - 18 = 156, and the
    // widest chip is 188, the tile less its margins.
    const float room = std::max(w - 12 - 14 - icon, 0.0f);
    // This reference outlives the width call below because that call asks for the same entry and
    // so inserts nothing.
    const QStaticText& text = texts.get(tile.label, font, room);
    const float chip_width = std::min(w - 12, 14 + icon + texts.width(tile.label, font, room));
    // A tile 12 px wide or less has no room between the margins and gets no chip.
    if (chip_width > 0) {
      const QRectF chip(box.x() + 6, box.bottom() - 6 - chip_height, chip_width, chip_height);
      const double chip_radius = std::min(6.0, chip.height() / 2);
      painter.setPen(Qt::NoPen);
      painter.setBrush(black_alpha(0.6));
      painter.drawRoundedRect(chip, chip_radius, chip_radius);
      float x = static_cast<float>(chip.x()) + 7;
      if (tile.mic_off) {
        paint_icon(painter, QStringLiteral("mic-off"), QRectF(x, chip.center().y() - 6.5, 13, 13), p.danger_bright);
        x += icon;
      }
      painter.setPen(Qt::white);
      painter.setFont(font);
      painter.save();
      // This replaces the caller's clip, which the surrounding save and restore bring back.
      painter.setClipRect(chip);
      painter.drawStaticText(QPointF(x, chip.y() + 3), text);
      painter.restore();
    }
  }
  if (tile.hand) {
    const QRectF badge(box.x() + 6, box.y() + 6, 28, 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.accent);
    painter.drawRoundedRect(badge, 6, 6);
    paint_icon(painter, QStringLiteral("hand"), QRectF(badge.x() + 6, badge.y() + 4, 16, 16), p.on_accent);
  }
  // Right-aligned 8 px from the edge, so the width has to be known before the text is placed.
  if (!tile.badge.isEmpty()) {
    const QFont& font = emoji_font(tile.badge_size);
    const float width = texts.width(tile.badge, font);
    painter.setFont(font);
    painter.setPen(p.text);
    painter.drawStaticText(QPointF(box.right() - 8 - width, box.y() + 6), texts.get(tile.badge, font));
  }
}

}  // namespace kest::meeting
