#pragma once
// What one paint of the stage draws, already decided: rectangles from the
// layout functions, texts from the text functions, pictures as shared
// `QImage`s (never copied: a QImage shares its pixels). Built per render from
// the meeting state by `stage_scene`, drawn by `StageWidget`.

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QString>

#include "app/meeting/stage/stage_layout.hpp"

namespace kest::call {
class VideoFeed;
}

namespace kest::meeting {

struct TileScene {
  QRectF rect;
  QImage picture;   // null: the initials badge
  QString name;     // for the initials and their colour
  QString label;    // the name chip's text
  bool chip = true;
  bool mic_off = false;
  bool speaking = false;
  bool hand = false;
  QString badge;    // reaction or feedback emoji, empty for none
  float badge_size = 0;
  QString key;      // whose tile (the identity): its picture's slot between scenes
  std::shared_ptr<call::VideoFeed> feed;  // the picture's source, told the size it is drawn at
};

// The film bar, one of two variants.
struct FilmBarScene {
  bool local = false;      // the user's own film: play, back, other, stop
  bool pause_icon = false; // local: the film runs and has not ended
  QString title;           // viewer
  bool times = false;      // local always; viewer with an announced film state
  QString position;
  QString length;
  float progress = 0;
  QString status;          // viewer: "Paused", "The end" or empty
  float volume = 1;
  QString info;
  QString quality;         // viewer
  bool operator==(const FilmBarScene&) const = default;
};

struct ParticleScene {
  QString emoji;
  float left = 0;  // from the picture area's corner
  float top = 0;
  float size = 0;
  float opacity = 0;
  bool operator==(const ParticleScene&) const = default;
};

struct BannerScene {
  QString text;
  QString name;
  QString emoji;
  float top = 0;
  bool operator==(const BannerScene&) const = default;
};

struct TheaterScene {
  TheaterGeometry geometry;
  bool sharer = false;
  QImage picture;           // the sharer's screen, null while loading
  std::shared_ptr<call::VideoFeed> feed;  // the picture's source, told the size it is drawn at
  // The marquee while nobody shares.
  QString topic;
  bool leads = false;       // host or co-host: the longer invitation and two buttons
  std::vector<ParticleScene> particles;
  std::optional<BannerScene> banner;
  std::optional<FilmBarScene> film_bar;
};

struct ShareScene {
  Rect screen;
  QImage picture;   // null while loading
  QString label;    // "<name> is sharing"
  std::shared_ptr<call::VideoFeed> feed;  // the picture's source, told the size it is drawn at
};

struct StageScene {
  float width = 0;
  float height = 0;
  StageKind kind = StageKind::Gallery;
  std::vector<TileScene> tiles;  // painting order
  std::optional<ShareScene> share;
  std::optional<TheaterScene> theater;
  PageButtons pages;
  std::vector<QString> notices;  // oldest first
  std::optional<QString> ask_message;
  QString ask_button;
};

}  // namespace kest::meeting
