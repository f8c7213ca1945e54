#pragma once
// Painting pieces of the stage and the theater, drawn with one QPainter in
// the stage widget's paint: tiles, pictures, initials, pills and shadows.
// UI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QHash>
#include <QStaticText>
#include <QString>

#include "app/meeting/stage/stage_scene.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

// Shaped texts kept between paints: a tile's chip and initials are shaped
// once while they stay the same, not on every frame.
class TextCache {
 public:
  // `text` in `font`, cut with "…" to `width` when wider (no limit when < 0).
  const QStaticText& get(const QString& text, const QFont& font, float width = -1);
  // Width of the shaped text.
  float width(const QString& text, const QFont& font, float max_width = -1);

 private:
  struct Entry {
    QStaticText text;
    float width = 0;
  };
  const Entry& entry(const QString& text, const QFont& font, float max_width);
  QHash<QString, Entry> entries_;
};

// Emoji drawn once per emoji, whole-pixel size and pixel ratio, and copied on
// each paint: a colour emoji drawn as text is scaled from its bitmap font
// every time, which a burst of falling reactions cannot afford.
class EmojiImages {
 public:
  struct Drawn {
    QImage image;
    float ascent = 0;  // from the image's top to the text's baseline
  };
  const Drawn& get(const QString& emoji, float px, double ratio);

 private:
  QHash<QString, Drawn> drawn_;
};

// The meeting window's font at `px` logical pixels and `weight`, falling back
// to the colour emoji face for emoji.
const QFont& stage_font(float px, int weight = 400);
// The colour emoji face first: Inter has its own plain glyphs for some emoji
// (the heart U+2764 among them), which would win over the colour ones.
const QFont& emoji_font(float px);

// The device-independent pixels a layout rectangle covers: each edge rounded
// to the nearest whole pixel, so that neighbours never overlap and a tile
// looks the same with a picture and without.
QRect pixel_box(const QRectF& rect);

// A picture in a rounded frame: the picture covers the inside of the border
// (cropped, aspect ratio kept), the border ring goes over its edge and the
// colour around the box over the outside corners, so no clip is needed. A
// null picture leaves the inside as it was. `fitted`, when given, is the
// picture already scaled and cropped to the inside and is copied as it is;
// else the picture is scaled here.
struct PictureFrame {
  QRectF box;
  float radius = 0;
  float border = 0;
  QColor border_colour;
  QColor outside;
};
void paint_framed_picture(QPainter& painter, const QImage& picture, const PictureFrame& frame,
                          const QImage* fitted = nullptr);
// The inside of a frame's border, in device-independent pixels.
QRect frame_inside(const QRectF& box, float border);
// The outside colour over the four corners of `box` rounded by `radius`.
void paint_outside_corners(QPainter& painter, const QRect& box, float radius, const QColor& outside);

// The picture scaled to fit inside `box`, centred; nothing when null or empty.
void paint_fit(QPainter& painter, const QImage& picture, const QRectF& box);

// A round initials badge of `name`, `size` across, centred on `centre`.
void paint_avatar(QPainter& painter, const QString& name, QPointF centre, float size, TextCache& texts);

// An icon of the embedded set, `size` square, in `colour`.
void paint_icon(QPainter& painter, const QString& name, QRectF box, const QColor& colour);

// The large drop shadow of cards and notices under a rounded rectangle.
void paint_large_shadow(QPainter& painter, const QRectF& box, float radius);

// A tile at its pixel box; `fitted` as for `paint_framed_picture`.
void paint_tile(QPainter& painter, const palette::Palette& p, const TileScene& tile, TextCache& texts,
                const QImage* fitted = nullptr);

QColor white_alpha(double alpha);
QColor black_alpha(double alpha);

}  // namespace kest::meeting
