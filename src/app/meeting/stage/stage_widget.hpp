#pragma once
// The one widget that paints the stage and the theater from a `StageScene`.
// Only the controls with element ids are child widgets ("page-prev",
// "page-next", "ask-yes", "ask-no", "marquee-film", "marquee-share", the
// film bar's "film-*" buttons), plus the kit's volume slider; they are kept
// between scenes and only moved, so a scene at 30 or 60 frames a second
// makes no widgets. Lives on the UI thread.

#include <functional>
#include <map>
#include <memory>

#include <QPointF>
#include <QRegion>
#include <QWidget>

#include "app/meeting/stage/picture_scaler.hpp"
#include "app/meeting/stage/stage_paint.hpp"
#include "app/meeting/stage/stage_scene.hpp"
#include "app/meeting/stage/still_tiles.hpp"

class QSlider;

namespace kest::meeting {

// What the stage's controls do; the meeting view fills these in with its own
// operations (each holding only a weak handle of the view).
struct StageActions {
  std::function<void()> page_prev;
  std::function<void()> page_next;
  std::function<void()> ask_no;
  std::function<void()> ask_yes;
  std::function<void()> marquee_film;
  std::function<void()> marquee_share;
  std::function<void()> film_play;
  std::function<void()> film_back;
  std::function<void()> film_other;
  std::function<void()> film_stop;
  std::function<void()> film_mute;
  // Anchored at the pointer's position in window pixels.
  std::function<void(QPointF)> film_quality;
  std::function<void(QPointF)> film_react;
  // The slider moved by the user, 0..1.
  std::function<void(float)> volume_changed;
};

class StageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit StageWidget(QWidget* parent = nullptr);
  ~StageWidget() override;

  void set_actions(StageActions actions) { actions_ = std::move(actions); }
  // Takes the scene, moves the controls and asks for a paint of what
  // changed. Each picture's feed is told the size its place is drawn at; a
  // picture of that size repaints its place at once. Another new picture is
  // first scaled to its place off this thread and repaints its place when
  // that is done; until then the place keeps the last scaled picture (or,
  // with none of the right size, scales this one while painting).
  void show_scene(StageScene scene);
  const StageScene& scene() const { return scene_; }

  // What waits to be repainted since the last paint (benchmarks, tests).
  const QRegion& pending_region() const { return pending_; }
  // No picture is being scaled (benchmarks, tests; results may still wait
  // in the event queue).
  bool scaling_idle() const { return scaler_->idle(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Control {
    QWidget* widget = nullptr;
    QString look;  // rebuilt when the look changes (label, icon)
    bool used = false;
  };
  QWidget* place(const QString& id, const QString& look, const QRectF& rect, const std::function<QWidget*()>& make);
  void place_controls();
  void place_film_bar(const QRectF& bar, const FilmBarScene& film);
  void place_ask_card();
  // A 34 px film bar button and a 44 px round page button; `action` may be
  // null when the caller connects the click itself.
  QWidget* film_button(const QString& id, const QString& icon, std::function<void()> StageActions::* action);
  QWidget* round_button(const QString& id, const QString& icon, std::function<void()> StageActions::* action);
  void paint_share(QPainter& painter) const;
  void paint_theater(QPainter& painter) const;
  void paint_film_bar(QPainter& painter, const QRectF& bar, const FilmBarScene& film) const;
  void paint_notices(QPainter& painter) const;
  // A tile without a picture looks the same from frame to frame: drawn once
  // into an image, then copied onto the stage while its look stays.
  void paint_still_tile(QPainter& painter, const TileScene& tile) const;
  // What a tile without a picture looks like at a device pixel ratio.
  static QString still_key(const TileScene& tile, double ratio);
  QPointF pointer_in_window() const;

  // A picture of the scene and where it is drawn, in whole pixels.
  struct Slot {
    QImage source;
    QRect target;
    bool cover = false;  // cropped to fill (tiles), else fitted inside (screens)
    std::shared_ptr<call::VideoFeed> feed;  // none for a picture without one
  };
  std::map<QString, Slot> picture_slots() const;
  // Feeds of `before` that no slot draws any more are told so.
  void forget_drawn_sizes(const std::map<QString, Slot>& before) const;
  void request_pictures();
  void adopt(PictureScaler::Result result);
  // The scaled picture of `slot` when it was made for `target`'s size, else null.
  const QImage* fitted(const QString& slot, const QRect& target) const;
  void mark(const QRect& rect);

  struct Fitted {
    qint64 source_key = 0;
    QSize made_for;  // the target's size in device-independent pixels
    QImage picture;
  };
  std::map<QString, Slot> slots_;       // of the current scene
  std::map<QString, Fitted> fitted_;    // newest scaled picture per slot
  std::map<QString, std::pair<qint64, QSize>> requested_;  // jobs not back yet
  QRegion pending_;
  StageScene scene_;
  StageActions actions_;
  std::map<QString, Control> controls_;
  QSlider* volume_ = nullptr;
  mutable TextCache texts_;
  mutable EmojiImages emoji_;
  // A gallery's tiles at a desktop's size; larger tiles are drawn when painted.
  mutable StillTiles still_tiles_{8 << 20};
  // Last: stopped first, so that no result arrives for a widget half gone.
  std::unique_ptr<PictureScaler> scaler_;
};

}  // namespace kest::meeting
