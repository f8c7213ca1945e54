#pragma once
// The one widget that paints the stage and the theater from a `StageScene`.
// Only the controls with element ids are child widgets ("page-prev",
// "page-next", "ask-yes", "ask-no", "marquee-film", "marquee-share", the
// film bar's "film-*" buttons), plus the kit's volume slider; they are kept
// between scenes and only moved, so a scene at 30 or 60 frames a second
// makes no widgets. Lives on the UI thread.

#include <functional>
#include <map>

#include <QPointF>
#include <QWidget>

#include "app/meeting/stage/stage_paint.hpp"
#include "app/meeting/stage/stage_scene.hpp"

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

  void set_actions(StageActions actions) { actions_ = std::move(actions); }
  // Takes the scene, moves the controls and asks for a paint.
  void show_scene(StageScene scene);
  const StageScene& scene() const { return scene_; }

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
  QPointF pointer_in_window() const;

  StageScene scene_;
  StageActions actions_;
  std::map<QString, Control> controls_;
  QSlider* volume_ = nullptr;
  mutable TextCache texts_;
  mutable QHash<QString, QImage> still_tiles_;
};

}  // namespace kest::meeting
