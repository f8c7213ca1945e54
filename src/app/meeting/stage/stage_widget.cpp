/*
 * Shows a StageScene: keeps the child controls in step with it, gets its pictures scaled off the
 * UI thread and paints the rest. A new scene is compared with the old one, then controls are
 * placed, picture slots rebuilt, scaled pictures requested and the changed areas marked for
 * repaint. Each picture has a named slot with a target rectangle; the scaler's results come back
 * through a queued call and are kept per slot until the size changes or the slot goes. Painting
 * uses the scaled picture when its size fits and scales from the source otherwise. The marquee and
 * the film bar each have one layout function, used for both painting and placing controls, so the
 * two line up.
 */
#include "app/meeting/stage/stage_widget.hpp"

#include <algorithm>
#include <utility>

#include <QCursor>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>

#include "app/meeting/stage/scene_changes.hpp"
#include "app/meeting/stage/stage_paint.hpp"
#include "app/ui/builders.hpp"
#include "call/video_feed.hpp"

namespace kest::meeting {
namespace {

using palette::Palette;

const QString invitation_leads = QStringLiteral(
    "Play a video file from this computer: it streams at its own quality and frame rate, up to 60 frames a second. "
    "Or share a screen.");
const QString invitation_others =
    QStringLiteral("The show starts when the host plays something. Chat and react in the meantime.");

// Height of `text` wrapped at `width` in `font`.
float wrapped_height(const QFont& font, const QString& text, float width) {
  // The height of 1e6 stands for no limit. The width is at least 1 because a marquee column in an
  // area narrower than 48 px comes out negative.
  const QFontMetricsF metrics(font);
  return static_cast<float>(
      metrics.boundingRect(QRectF(0, 0, std::max(width, 1.0f), 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text)
          .height());
}

// The marquee's column inside the picture area, centred both ways.
struct MarqueeLayout {
  QRectF icon, caption, topic, invitation;
  // Set for viewers too, but used just where the two buttons are placed.
  float buttons_top = 0;
  float centre_x = 0;
};

// Measures with the same fonts paint_theater draws with; changing a size in one place alone would
// make texts overlap or drift apart. The column is the area less 48, at most 540: an area of 400
// gives 352.
MarqueeLayout marquee_layout(const QRectF& area, const QString& topic, bool leads) {
  MarqueeLayout out;
  const float column = std::min(540.0f, static_cast<float>(area.width()) - 48);
  const float caption = static_cast<float>(QFontMetricsF(stage_font(11, 700)).height());
  const float topic_height = wrapped_height(stage_font(30, 700), topic, column);
  const QString& invitation = leads ? invitation_leads : invitation_others;
  const float invitation_height = wrapped_height(stage_font(14.5f, 400), invitation, column);
  // These terms must match the steps y takes below: icon, 10 + 6, caption, 10, topic, 10,
  // invitation. Those who lead also get 10 + 10 and a button row 42 high, which moves the whole
  // block up by 31.
  float total = 64 + 10 + 6 + caption + 10 + topic_height + 10 + invitation_height;
  if (leads) total += 10 + 10 + 42;
  out.centre_x = static_cast<float>(area.center().x());
  const float left = out.centre_x - column / 2;
  // When the content is taller than the area this lies above the area's top, and the overflow is
  // equal at both ends.
  float y = static_cast<float>(area.y()) + (static_cast<float>(area.height()) - total) / 2;
  out.icon = QRectF(out.centre_x - 32, y, 64, 64);
  y += 64 + 10 + 6;
  out.caption = QRectF(left, y, column, caption);
  y += caption + 10;
  out.topic = QRectF(left, y, column, topic_height);
  y += topic_height + 10;
  out.invitation = QRectF(left, y, column, invitation_height);
  y += invitation_height + 10 + 10;
  out.buttons_top = y;
  return out;
}

// One child of the film bar's row.
struct BarItem {
  enum Kind { Button, Label, Title, Progress, Spacer, Volume, Quality } kind;
  QString text;  // the id of a button, the text of a label
  QRectF rect;
};

// Builds the row from left to right, then gives the items their widths. Both place_film_bar and
// paint_film_bar call it with the same bar and film, one for the controls and the other for the
// texts and the track.
std::vector<BarItem> film_bar_items(const QRectF& bar, const FilmBarScene& film) {
  std::vector<BarItem> items;
  auto label = [&](const QString& text) { items.push_back({BarItem::Label, text, {}}); };
  auto button = [&](const char* id) { items.push_back({BarItem::Button, QString::fromLatin1(id), {}}); };
  if (film.local) {
    button("film-play");
    button("film-back");
    label(film.position);
    items.push_back({BarItem::Progress, {}, {}});
    label(film.length);
    items.push_back({BarItem::Volume, {}, {}});
    label(film.info);
    button("film-other");
    button("film-stop");
  } else {
    items.push_back({BarItem::Title, film.title, {}});
    if (film.times) {
      label(film.position);
      items.push_back({BarItem::Progress, {}, {}});
      label(film.length);
      if (!film.status.isEmpty()) label(film.status);
    } else {
      // Without times there is no progress track, so an empty stretch takes its place and keeps
      // the volume and what follows at the right end.
      items.push_back({BarItem::Spacer, {}, {}});
    }
    items.push_back({BarItem::Volume, {}, {}});
    label(film.info);
    items.push_back({BarItem::Quality, film.quality, {}});
  }
  button("film-react");

  // The fonts measured here have to stay those paint_film_bar and the quality pill use, or texts
  // run into their neighbours.
  const QFontMetricsF label_metrics(stage_font(12));
  auto width_of = [&](const BarItem& item) -> float {
    switch (item.kind) {
      case BarItem::Button: return 34;
      case BarItem::Label: return static_cast<float>(label_metrics.horizontalAdvance(item.text));
      case BarItem::Title:
        return std::min(260.0f, static_cast<float>(QFontMetricsF(stage_font(12.5f, 600)).horizontalAdvance(item.text)));
      // The mute button, a gap of 4 and 84 px for the slider, which sits in the middle 72 of them.
      case BarItem::Volume: return 34 + 4 + 84;
      case BarItem::Quality:
        return static_cast<float>(QFontMetricsF(stage_font(12.5f, 700)).horizontalAdvance(item.text)) + 20;
      case BarItem::Progress:
      case BarItem::Spacer: return 0;
    }
    return 0;
  };
  // 6 px at both ends and 6 between neighbours. The local bar's ten items give 12 + 54 = 66 before
  // their own widths are added.
  float fixed = 12 + 6 * static_cast<float>(items.size() - 1);
  for (const BarItem& item : items) fixed += width_of(item);
  // Each variant has exactly one stretching item, a progress track or a spacer, so the free width
  // is handed out once.
  const float free = static_cast<float>(bar.width()) - fixed;
  float x = static_cast<float>(bar.x()) + 6;
  for (BarItem& item : items) {
    float width = width_of(item);
    // The track keeps 40 px even when nothing is free, in which case the row runs past the bar's
    // right end.
    if (item.kind == BarItem::Progress) width = std::max(free, 40.0f);
    if (item.kind == BarItem::Spacer) width = std::max(free, 0.0f);
    item.rect = QRectF(x, bar.y(), width, bar.height());
    x += width + 6;
  }
  return items;
}

}  // namespace

StageWidget::StageWidget(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent has to fill the whole region it is given.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(0, 0);
  // The callback does nothing but queue the result. Adopting it on the widget's own thread is what
  // lets the slot maps go without a lock.
  scaler_ = std::make_unique<PictureScaler>([this](PictureScaler::Result result) {
    // Runs on the scaler's thread; the queued call is dropped with the widget.
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)]() mutable { adopt(std::move(result)); }, Qt::QueuedConnection);
  });
}

// The scaler goes first because its callback holds this widget. The slots are then swapped for an
// empty map, so no feed counts as drawn any more and each one is released from its size.
StageWidget::~StageWidget() {
  scaler_.reset();
  forget_drawn_sizes(std::exchange(slots_, {}));
}

QPointF StageWidget::pointer_in_window() const { return window()->mapFromGlobal(QCursor::pos()).toPointF(); }

// Finds or builds the control `id`, puts it at `rect` and marks it as used for the sweep in
// place_controls. `look` stands for what is built into the widget, such as its icon or text: when
// it differs the widget is rebuilt, otherwise `make` is not called. A null rect leaves the
// geometry to the caller.
QWidget* StageWidget::place(const QString& id, const QString& look, const QRectF& rect,
                            const std::function<QWidget*()>& make) {
  Control& control = controls_[id];
  if (control.widget && control.look != look) {
    control.widget->hide();
    // Deleted later and not at once, so that a control can be replaced while its own click is
    // still being delivered.
    control.widget->deleteLater();
    control.widget = nullptr;
  }
  if (!control.widget) {
    control.widget = make();
    control.widget->setParent(this);
    control.look = look;
  }
  control.used = true;
  // The aligned rectangle grows outwards to whole pixels, so 34 px from x = 10.5 becomes 35 wide;
  // a button with a fixed size still stays at 34.
  if (!rect.isNull()) control.widget->setGeometry(rect.toAlignedRect());
  // Needed for a new control as well, since setParent leaves a widget hidden.
  control.widget->show();
  // Each placed control goes on top of the earlier ones, so the order of the calls in
  // place_controls is the stacking order.
  control.widget->raise();
  return control.widget;
}

// `action` names a member of StageActions and is looked up at the click, so callbacks set or
// changed after the button was built still work and an empty one does nothing. With a null
// `action` the caller connects the click itself, as the reaction button does.
QWidget* StageWidget::film_button(const QString& id, const QString& icon,
                                  std::function<void()> StageActions::* action) {
  auto* box = ui::clickable(new ui::Box, white_alpha(0.12));
  box->setObjectName(id);
  box->setFixedSize(34, 34);
  box->set_row()->set_radius(9);
  box->add(ui::icon(icon, 19, Palette::global().text), Qt::AlignCenter);
  if (action) {
    connect(box, &ui::Box::clicked, this, [this, action] {
      if (actions_.*action) (actions_.*action)();
    });
  }
  return box;
}

// Unlike film_button this needs a non-null `action`, which is used without a check on each click.
QWidget* StageWidget::round_button(const QString& id, const QString& icon,
                                   std::function<void()> StageActions::* action) {
  auto* box = new ui::Box;
  box->setObjectName(id);
  box->setFixedSize(44, 44);
  box->set_row()->set_radius(ui::round_radius)->set_fill(black_alpha(0.55))->set_clickable(true);
  box->add(ui::icon(icon, 22, Qt::white), Qt::AlignCenter);
  connect(box, &ui::Box::clicked, this, [this, action] {
    if (actions_.*action) (actions_.*action)();
  });
  return box;
}

// The steps depend on each other: compare before the old scene is overwritten, rebuild the slots
// before requesting pictures, and request before marking, since a source that already has the
// right size becomes the fitted picture at once.
void StageWidget::show_scene(StageScene scene) {
  const SceneChanges changes = scene_changes(scene_, scene);
  scene_ = std::move(scene);
  // The cached drawings of tiles without a picture are kept just for the looks this scene still
  // has.
  std::set<QString> still;
  for (const TileScene& tile : scene_.tiles)
    if (tile.picture.isNull()) still.insert(still_key(tile, devicePixelRatioF()));
  still_tiles_.keep_only(still);
  place_controls();
  // The exchange installs the new slots and hands over the old ones, so forget_drawn_sizes can
  // compare the two.
  forget_drawn_sizes(std::exchange(slots_, picture_slots()));
  // A slot that stays keeps its scaled picture even when its target has changed size; fitted()
  // then refuses it until a new one arrives.
  std::erase_if(fitted_, [&](const auto& entry) { return !slots_.contains(entry.first); });
  std::erase_if(requested_, [&](const auto& entry) { return !slots_.contains(entry.first); });
  request_pictures();
  if (changes.whole) {
    mark(rect());
    return;
  }
  for (const QRectF& area : changes.areas) mark(pixel_box(area));
  for (const PictureChange& change : changes.pictures) {
    // With a scaled picture of the right size on hand, the place repaints
    // when the new one is scaled; without, it repaints now from the source.
    const auto slot = slots_.find(change.slot);
    if (slot != slots_.end() && !fitted(change.slot, slot->second.target)) mark(pixel_box(change.area));
  }
}

// Areas outside the widget are dropped. The rest is also gathered in pending_, which the next
// paint empties.
void StageWidget::mark(const QRect& rect) {
  const QRect shown = rect.intersected(this->rect());
  if (shown.isEmpty()) return;
  pending_ += shown;
  update(shown);
}

// Lists the pictures to draw by slot name, with the exact pixels each will fill. Tiles cover the
// inside of their frame and are cropped; the shared screen is fitted whole. Null pictures get no
// slot, so their scaled copies are dropped too.
std::map<QString, StageWidget::Slot> StageWidget::picture_slots() const {
  std::map<QString, Slot> out;
  for (std::size_t i = 0; i < scene_.tiles.size(); ++i) {
    const TileScene& tile = scene_.tiles[i];
    if (tile.picture.isNull()) continue;
    // The 2 is the border paint_tile draws; the three places that use it must agree.
    out[tile_slot(tile, i)] = Slot{tile.picture, frame_inside(tile.rect, 2), true, tile.feed};
  }
  auto screen = [&](const QImage& picture, const Rect& area, const std::shared_ptr<call::VideoFeed>& feed) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return;
    // The target is the fitted picture and not the whole area: a 1920 × 1080 screen in an 800 ×
    // 600 area fills 800 × 450, starting 75 px down.
    const Rect placed = fit_rect(static_cast<float>(picture.width()), static_cast<float>(picture.height()), area);
    out[screen_slot] = Slot{picture, pixel_box(qrect(placed)), false, feed};
  };
  if (scene_.share) screen(scene_.share->picture, scene_.share->screen, scene_.share->feed);
  if (scene_.theater && scene_.theater->sharer)
    screen(scene_.theater->picture, scene_.theater->geometry.area, scene_.theater->feed);
  return out;
}

void StageWidget::forget_drawn_sizes(const std::map<QString, Slot>& before) const {
  for (const auto& [name, slot] : before) {
    if (!slot.feed) continue;
    // Compared by feed and not by slot name, so a feed that merely moved to another slot keeps its
    // size.
    const bool drawn = std::ranges::any_of(slots_, [&](const auto& now) { return now.second.feed == slot.feed; });
    // Whoever else shows it (the camera preview before joining) gets whole
    // pictures again.
    if (!drawn) slot.feed->draw_at({});
  }
}

// For each slot this tells the feed the wanted size, then takes the first case that applies: the
// held picture is current, the source can be used as it is, the same scaling is already under way,
// or a new one is submitted.
void StageWidget::request_pictures() {
  const double ratio = devicePixelRatioF();
  for (const auto& [name, slot] : slots_) {
    // Real pixels: a 196 × 110 target at ratio 1.5 asks for 294 × 165.
    const QSize size = (QSizeF(slot.target.size()) * ratio).toSize();
    if (size.isEmpty()) continue;
    // Its feed makes the next pictures at this size, which are then drawn as
    // they come.
    if (slot.feed)
      slot.feed->draw_at({static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height()),
                          slot.cover});
    // Copies of a QImage that share pixels share this key, so it tells whether the source is still
    // the same picture without comparing pixels.
    const qint64 key = slot.source.cacheKey();
    // The logical and the real size are both checked, because moving to a screen with another
    // ratio changes the second and not the first.
    if (const auto held = fitted_.find(name); held != fitted_.end() && held->second.source_key == key &&
                                              held->second.made_for == slot.target.size() &&
                                              held->second.picture.size() == size)
      continue;
    if (slot.source.size() == size) {
      // The ratio is set on a copy, which leaves the scene's picture as it was. The key stored
      // with it is the source's, taken above.
      QImage picture = slot.source;
      picture.setDevicePixelRatio(ratio);
      fitted_[name] = Fitted{key, slot.target.size(), std::move(picture)};
      requested_.erase(name);
      mark(slot.target);
      continue;
    }
    // The last request per slot is remembered, so scenes that follow quickly with the same picture
    // do not submit the same work again.
    const std::pair wanted{key, size};
    if (const auto asked = requested_.find(name); asked != requested_.end() && asked->second == wanted) continue;
    requested_[name] = wanted;
    // A fitted target already has the picture's proportions, give or take rounding, so its whole
    // source is used; a covered one is cropped first.
    const QRect crop = slot.cover ? cover_crop(slot.source.size(), size) : slot.source.rect();
    scaler_->submit({name, slot.source, crop, size});
  }
}

// Takes a finished picture back on the UI thread. The request is cleared only if this result
// answers the latest one, so an older result does not hide that a newer one is still awaited.
void StageWidget::adopt(PictureScaler::Result result) {
  if (const auto asked = requested_.find(result.slot);
      asked != requested_.end() && asked->second == std::pair{result.source_key, result.picture.size()})
    requested_.erase(asked);
  const auto slot = slots_.find(result.slot);
  const double ratio = devicePixelRatioF();
  // The slot may have gone or changed size while the scaling ran. The source is not compared, so a
  // picture from a slightly earlier video frame is still shown if it fits.
  if (slot == slots_.end() || result.picture.size() != (QSizeF(slot->second.target.size()) * ratio).toSize()) return;
  result.picture.setDevicePixelRatio(ratio);
  fitted_[result.slot] = Fitted{result.source_key, slot->second.target.size(), std::move(result.picture)};
  mark(slot->second.target);
}

// Checks the size alone: after the source changes, the previous scaled picture goes on being drawn
// until its successor arrives. The pointer is valid until fitted_ next changes.
const QImage* StageWidget::fitted(const QString& slot, const QRect& target) const {
  const auto found = fitted_.find(slot);
  if (found == fitted_.end() || found->second.made_for != target.size()) return nullptr;
  return &found->second.picture;
}

// Works as mark and sweep: each control starts as unused, those the scene needs are placed and so
// marked, and the remaining ones are removed at the end.
void StageWidget::place_controls() {
  for (auto& [id, control] : controls_) control.used = false;
  const Palette p = Palette::global();

  if (scene_.pages.prev) {
    place("page-prev", {}, qrect(*scene_.pages.prev), [this] { return round_button("page-prev", "back", &StageActions::page_prev); });
  }
  if (scene_.pages.next) {
    place("page-next", {}, qrect(*scene_.pages.next), [this] { return round_button("page-next", "next", &StageActions::page_next); });
  }

  if (scene_.theater) {
    const TheaterScene& theater = *scene_.theater;
    // Only a host or co-host gets the buttons, and only while the marquee is showing.
    if (!theater.sharer && theater.leads) {
      const MarqueeLayout layout = marquee_layout(qrect(theater.geometry.area), theater.topic, theater.leads);
      // Placed with a null rect because the row can be centred only once both buttons exist and
      // can tell their sizes.
      QWidget* film = place("marquee-film", {}, {}, [&] {
        auto* button = ui::primary_button(p, "marquee-film", "Play a video file", false);
        connect(button, &ui::Box::clicked, this, [this] {
          if (actions_.marquee_film) actions_.marquee_film();
        });
        return button;
      });
      QWidget* share = place("marquee-share", {}, {}, [&] {
        auto* button = ui::secondary_button(p, "marquee-share", "Share a screen");
        connect(button, &ui::Box::clicked, this, [this] {
          if (actions_.marquee_share) actions_.marquee_share();
        });
        return button;
      });
      const QSize film_size = film->sizeHint().expandedTo(film->minimumSizeHint());
      const QSize share_size = share->sizeHint().expandedTo(share->minimumSizeHint());
      // The pair is centred as one: widths of 150 and 130 with the gap of 10 make 290, so the row
      // starts 145 left of the centre.
      const float row = static_cast<float>(film_size.width() + 10 + share_size.width());
      const float left = layout.centre_x - row / 2;
      film->setGeometry(QRectF(left, layout.buttons_top, film_size.width(), 42).toAlignedRect());
      // The second button keeps its own height and is centred in the 42 px row.
      share->setGeometry(QRectF(left + film_size.width() + 10, layout.buttons_top + (42 - share_size.height()) / 2.0,
                                share_size.width(), share_size.height())
                             .toAlignedRect());
    }
    if (theater.film_bar && theater.geometry.film_bar) place_film_bar(qrect(*theater.geometry.film_bar), *theater.film_bar);
  }
  // Placed after the other controls so that raise() puts the card above them.
  if (scene_.ask_message) place_ask_card();

  for (auto it = controls_.begin(); it != controls_.end();) {
    if (!it->second.used && it->second.widget) {
      it->second.widget->hide();
      it->second.widget->deleteLater();
      it = controls_.erase(it);
    } else {
      ++it;
    }
  }
  // The slider is not in controls_, so the sweep misses it. It is built once and hidden between
  // film bars.
  if (volume_ && !(scene_.theater && scene_.theater->film_bar)) volume_->hide();
}

// Places the row's buttons, slider and quality pill. Labels, title and track are skipped here
// because paint_film_bar draws them.
void StageWidget::place_film_bar(const QRectF& bar, const FilmBarScene& film) {
  const Palette p = Palette::global();
  for (const BarItem& item : film_bar_items(bar, film)) {
    const QRectF centred(item.rect.x(), item.rect.center().y() - 17, 34, 34);
    if (item.kind == BarItem::Button) {
      if (item.text == "film-play") {
        // The icon doubles as the look, so switching between play and pause rebuilds the button.
        const QString icon = film.pause_icon ? "pause" : "play";
        place(item.text, icon, centred, [&] { return film_button(item.text, icon, &StageActions::film_play); });
      } else if (item.text == "film-back") {
        place(item.text, {}, centred, [&] { return film_button(item.text, "undo", &StageActions::film_back); });
      } else if (item.text == "film-other") {
        place(item.text, {}, centred, [&] { return film_button(item.text, "film", &StageActions::film_other); });
      } else if (item.text == "film-stop") {
        place(item.text, {}, centred, [&] { return film_button(item.text, "stop", &StageActions::film_stop); });
      } else if (item.text == "film-react") {
        place(item.text, {}, centred, [&] {
          // Built without an action because this callback takes the pointer's position, which the
          // plain actions do not.
          QWidget* button = film_button(item.text, "smile", nullptr);
          connect(static_cast<ui::Box*>(button), &ui::Box::clicked, this, [this] {
            if (actions_.film_react) actions_.film_react(pointer_in_window());
          });
          return button;
        });
      }
    } else if (item.kind == BarItem::Volume) {
      const QString icon = film.volume > 0 ? "volume" : "volume-off";
      // The mute button is the left end of the volume item, so the centred square at the item's
      // start is its place.
      place("film-mute", icon, centred, [&] { return film_button("film-mute", icon, &StageActions::film_mute); });
      if (!volume_) {
        volume_ = new QSlider(Qt::Horizontal, this);
        volume_->setRange(0, 20);  // steps of 0.05
        volume_->setFocusPolicy(Qt::NoFocus);
        // Scenes set the value with signals blocked, so this is the user's move.
        connect(volume_, &QSlider::valueChanged, this, [this](int value) {
          if (actions_.volume_changed) actions_.volume_changed(static_cast<float>(value) / 20);
        });
      }
      {
        // Without the block, a scene's volume of 0.37 would be rounded to step 7 and sent back as
        // 0.35, as if the user had moved the slider.
        const QSignalBlocker block(volume_);
        volume_->setValue(static_cast<int>(std::lround(std::clamp(film.volume, 0.0f, 1.0f) * 20)));
      }
      // Past the 34 px button and its gap of 4, with 6 px free on both sides of the slider.
      volume_->setGeometry(QRectF(item.rect.x() + 38 + 6, item.rect.center().y() - 10, 72, 20).toAlignedRect());
      volume_->show();
      volume_->raise();
    } else if (item.kind == BarItem::Quality) {
      const QRectF pill(item.rect.x(), item.rect.center().y() - 14, item.rect.width(), 28);
      // The text is the look, so a new quality rebuilds the pill. Its side padding of 10 is the 20
      // that film_bar_items adds to the text's width.
      place("film-quality", item.text, pill, [&] {
        auto* box = ui::clickable(new ui::Box, white_alpha(0.12));
        box->setObjectName("film-quality");
        box->set_row()->set_padding(10, 6)->set_radius(9)->set_text_size(12.5)->set_text_weight(700);
        box->set_text_color(p.text);
        box->add(new ui::Label(item.text), Qt::AlignCenter);
        connect(box, &ui::Box::clicked, this, [this] {
          if (actions_.film_quality) actions_.film_quality(pointer_in_window());
        });
        return box;
      });
    }
  }
}

void StageWidget::place_ask_card() {
  const Palette p = Palette::global();
  const QString& message = *scene_.ask_message;
  // Both texts are built into the card, so together they form its look and a change in either
  // makes a new card.
  QWidget* card = place("ask-card", message + '\n' + scene_.ask_button, {}, [&] {
    auto* box = new ui::Box;
    box->set_column(14)->set_padding(20, 20)->set_radius(14)->set_fill(p.surface)->set_border(p.border_strong, 1);
    box->set_shadows({{QPointF(0, 10), 15, -3, black_alpha(0.1)}, {QPointF(0, 4), 6, -4, black_alpha(0.1)}});
    box->set_text_color(p.text);
    auto* text = new ui::Label(message);
    text->set_wrap(true);
    QFont font = text->font();
    ui::set_font_px(font, 16);
    font.setWeight(QFont::Bold);
    text->setFont(font);
    box->add(text);
    auto* row = new ui::Box;
    row->set_row(8);
    row->box_layout()->addStretch(1);
    auto* later = ui::secondary_button(p, "ask-no", "Later");
    auto* yes = ui::primary_button(p, "ask-yes", scene_.ask_button, false);
    yes->setFixedHeight(34);
    connect(later, &ui::Box::clicked, this, [this] {
      if (actions_.ask_no) actions_.ask_no();
    });
    connect(yes, &ui::Box::clicked, this, [this] {
      if (actions_.ask_yes) actions_.ask_yes();
    });
    row->add(later, Qt::AlignVCenter);
    row->add(yes, Qt::AlignVCenter);
    box->add(row);
    box->setFixedWidth(380);
    return box;
  });
  // The message wraps, so the height follows from the fixed width. A layout that has no such
  // height reports a value below 1, and the size hint is used.
  const int height = card->heightForWidth(380) > 0 ? card->heightForWidth(380) : card->sizeHint().height();
  // Centred in the widget: at a width of 1000 the card starts at x = 310.
  card->setGeometry(static_cast<int>((width() - 380) / 2), (this->height() - height) / 2, 380, height);
}

// Paints from back to front: background, theater, share, tiles, notices. Parts that do not touch
// the region are skipped.
void StageWidget::paintEvent(QPaintEvent* event) {
  pending_ = QRegion();
  // The painter is clipped to the region asked for; what lies outside it is
  // skipped here rather than drawn and thrown away.
  const QRegion& region = event->region();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const Palette p = Palette::global();
  for (const QRect& part : region) painter.fillRect(part, p.stage);
  // Each part is drawn under a clip of its own box: with the region's many
  // rectangles as the only clip, every copy takes the slow clipped path.
  if (scene_.theater) {
    const TheaterGeometry& geometry = scene_.theater->geometry;
    // The bar lies below the picture area, so both boxes are joined; without a bar, joining the
    // null rectangle changes nothing.
    const QRect box = pixel_box(qrect(geometry.area))
                          .united(geometry.film_bar ? pixel_box(qrect(*geometry.film_bar)) : QRect());
    if (region.intersects(box)) {
      painter.setClipRect(box);
      paint_theater(painter);
    }
  }
  if (scene_.share) {
    const QRect box = pixel_box(qrect(scene_.share->screen));
    if (region.intersects(box)) {
      painter.setClipRect(box);
      paint_share(painter);
    }
  }
  for (std::size_t i = 0; i < scene_.tiles.size(); ++i) {
    const TileScene& tile = scene_.tiles[i];
    const QRect box = pixel_box(tile.rect);
    if (!region.intersects(box)) continue;
    // Replaces the previous part's clip and does not add to it, so the order of the parts does not
    // narrow later ones.
    painter.setClipRect(box);
    // A tile without a picture is copied from a cached drawing. One with a picture is painted
    // afresh, from its scaled copy if that fits.
    if (tile.picture.isNull()) paint_still_tile(painter, tile);
    else paint_tile(painter, p, tile, texts_, fitted(tile_slot(tile, i), frame_inside(tile.rect, 2)));
  }
  // Notices lie over whatever is below them, so the last tile's clip must not cut them.
  painter.setClipping(false);
  paint_notices(painter);
}

// Position is left out, so a tile that only moves by whole pixels finds its drawing again. The
// unrounded height is in because the chip's text size depends on it. The four flags are packed as
// bits: a chip with a raised hand gives 1 + 8 = 9.
QString StageWidget::still_key(const TileScene& tile, double ratio) {
  const QSize size = pixel_box(tile.rect).size();
  return QStringList{QString::number(size.width()), QString::number(size.height()),
                     QString::number(tile.rect.height()), QString::number(ratio),
                     tile.name, tile.label, tile.badge, QString::number(tile.badge_size),
                     QString::number(tile.chip + 2 * tile.mic_off + 4 * tile.speaking + 8 * tile.hand)}
      .join(QChar(0x1f));
}

void StageWidget::paint_still_tile(QPainter& painter, const TileScene& tile) const {
  const QRect box = pixel_box(tile.rect);
  const QPoint at = box.topLeft();
  const QSize size = box.size();
  if (size.isEmpty()) return;
  const double ratio = painter.device()->devicePixelRatioF();
  const QString key = still_key(tile, ratio);
  const QImage* found = still_tiles_.find(key);
  if (!found) {
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Filling with the stage's colour makes the corners opaque, which is what allows the plain
    // copy onto the stage below.
    image.fill(Palette::global().stage);
    QPainter into(&image);
    into.setRenderHint(QPainter::Antialiasing);
    // Placed at the origin with the layout's fraction kept, so that its
    // edges round as they do on the stage.
    TileScene placed = tile;
    placed.rect = tile.rect.translated(-at);
    paint_tile(into, Palette::global(), placed, texts_);
    into.end();
    found = still_tiles_.keep(key, image);
    // The cache may decline to keep the image; it is then drawn straight from the local copy and
    // made again at the next paint.
    if (!found) {
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(at, image);
      painter.restore();
      return;
    }
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The image covers its box fully, so its pixels replace what is there without blending.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(at, *found);
  painter.restore();
}

void StageWidget::paint_share(QPainter& painter) const {
  const Palette p = Palette::global();
  const ShareScene& share = *scene_.share;
  const QRect area = pixel_box(qrect(share.screen));
  if (area.isEmpty()) return;
  painter.save();
  // Square black, the picture, then the stage's colour over the corners: no
  // clip path for a picture that changes thirty times a second.
  painter.fillRect(area, Qt::black);
  if (!share.picture.isNull()) {
    const auto slot = slots_.find(screen_slot);
    // Drawn at the slot's target, not at the area's corner, since the fitted picture may be
    // smaller than the area and centred in it.
    const QImage* ready = slot == slots_.end() ? nullptr : fitted(screen_slot, slot->second.target);
    if (ready) painter.drawImage(slot->second.target.topLeft(), *ready);
    else paint_fit(painter, share.picture, QRectF(area));
  } else {
    painter.setPen(p.muted);
    painter.setFont(stage_font(14));
    painter.drawText(QRectF(area), Qt::AlignCenter, QStringLiteral("Loading the shared screen\u2026"));
  }
  paint_outside_corners(painter, area, 10, p.stage);
  const QFont& font = stage_font(12.5f);
  const QFontMetricsF metrics(font);
  // The 32 is a margin of 8 and a padding of 8 on both sides: in an area 300 wide the text gets
  // 268 and the pill ends at 292.
  const QString label = metrics.elidedText(share.label, Qt::ElideRight, std::max(area.width() - 32, 0));
  const QRectF pill(area.x() + 8, area.y() + 8, metrics.horizontalAdvance(label) + 16, metrics.height() + 8);
  painter.setClipRect(area);
  painter.setPen(Qt::NoPen);
  painter.setBrush(black_alpha(0.6));
  painter.drawRoundedRect(pill, 6, 6);
  painter.setPen(Qt::white);
  painter.setFont(font);
  painter.drawText(pill, Qt::AlignCenter, label);
  painter.restore();
}

// Paints the picture or the marquee, then flying reactions and the banner, then the corners and
// last the film bar.
void StageWidget::paint_theater(QPainter& painter) const {
  const Palette p = Palette::global();
  const TheaterScene& theater = *scene_.theater;
  const QRect pixels = pixel_box(qrect(theater.geometry.area));
  // In a low window the picture area can have no height; the film bar below is still painted.
  if (!pixels.isEmpty()) {
    const QRectF area(pixels);
    painter.save();
    painter.setPen(Qt::NoPen);
    if (theater.sharer) {
      painter.fillRect(pixels, Qt::black);
      const auto slot = slots_.find(screen_slot);
      const QImage* ready = slot == slots_.end() ? nullptr : fitted(screen_slot, slot->second.target);
      if (ready) {
        painter.drawImage(slot->second.target.topLeft(), *ready);
      } else if (!theater.picture.isNull()) {
        paint_fit(painter, theater.picture, area);
      } else {
        painter.setPen(p.muted);
        painter.setFont(stage_font(14));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("Loading the picture\u2026"));
      }
    } else {
      painter.fillRect(pixels, QColor::fromHslF(0.58333f, 0.22222f, 0.035294f, 1));
      // The same layout places the two buttons in place_controls, so the texts here leave their
      // row free.
      const MarqueeLayout layout = marquee_layout(area, theater.topic, theater.leads);
      painter.setBrush(p.accent);
      painter.drawRoundedRect(layout.icon, 18, 18);
      paint_icon(painter, QStringLiteral("film"), QRectF(layout.icon.center() - QPointF(16, 16), QSizeF(32, 32)),
                 p.on_accent);
      painter.setPen(p.muted);
      painter.setFont(stage_font(11, 700));
      painter.drawText(layout.caption, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("THEATER"));
      painter.setPen(p.text);
      painter.setFont(stage_font(30, 700));
      painter.drawText(layout.topic, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, theater.topic);
      painter.setPen(p.text_secondary);
      painter.setFont(stage_font(14.5f));
      painter.drawText(layout.invitation, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       theater.leads ? invitation_leads : invitation_others);
    }
    if (!theater.particles.empty() || theater.banner) {
      // Only while reactions fly: they may cross the rounded corners.
      QPainterPath rounded;
      rounded.addRoundedRect(area, 10, 10);
      // Intersecting keeps the box clip paintEvent has set.
      painter.setClipPath(rounded, Qt::IntersectClip);
    }
    const double ratio = painter.device()->devicePixelRatioF();
    for (const ParticleScene& particle : theater.particles) {
      painter.setOpacity(particle.opacity);
      // The image hangs from its baseline: with top 100, size 40 and ascent 37 it starts at 103.
      // The reference is used up before the next particle's lookup, which may clear the cache.
      const EmojiImages::Drawn& drawn = emoji_.get(particle.emoji, particle.size, ratio);
      // On the baseline the text had: the particle's top plus its size.
      painter.drawImage(QPointF(area.x() + particle.left, area.y() + particle.top + particle.size - drawn.ascent),
                        drawn.image);
    }
    // Otherwise the banner would inherit the last particle's opacity.
    painter.setOpacity(1);
    if (theater.banner) {
      const BannerScene& banner = *theater.banner;
      const QFont& font = stage_font(13, 600);
      const QFont& emoji = emoji_font(18);
      const double text_width = QFontMetricsF(font).horizontalAdvance(banner.text);
      const double emoji_width = QFontMetricsF(emoji).horizontalAdvance(banner.emoji);
      // Left padding, avatar, gap, text, gap, emoji and right padding. A text of 120 and an emoji
      // of 22 make 201; the text starts at 39, which is 5 + 26 + 8.
      const double pill_width = 5 + 26 + 8 + text_width + 8 + emoji_width + 12;
      const QRectF pill(area.center().x() - pill_width / 2, area.y() + banner.top, pill_width, 36);
      painter.setPen(Qt::NoPen);
      painter.setBrush(black_alpha(0.72));
      painter.drawRoundedRect(pill, 18, 18);
      paint_avatar(painter, banner.name, QPointF(pill.x() + 5 + 13, pill.center().y()), 26, texts_);
      painter.setPen(Qt::white);
      painter.setFont(font);
      painter.drawText(QRectF(pill.x() + 39, pill.y(), text_width, pill.height()), Qt::AlignVCenter, banner.text);
      painter.setFont(emoji);
      painter.drawText(QRectF(pill.x() + 39 + text_width + 8, pill.y(), emoji_width, pill.height()),
                       Qt::AlignVCenter, banner.emoji);
    }
    painter.restore();
    // Comes after the restore because the rounded clip would cut away the very corners this
    // covers.
    paint_outside_corners(painter, pixels, 10, p.stage);
  }
  if (theater.film_bar && theater.geometry.film_bar)
    paint_film_bar(painter, qrect(*theater.geometry.film_bar), *theater.film_bar);
}

void StageWidget::paint_film_bar(QPainter& painter, const QRectF& bar, const FilmBarScene& film) const {
  const Palette p = Palette::global();
  for (const BarItem& item : film_bar_items(bar, film)) {
    switch (item.kind) {
      case BarItem::Label:
        painter.setPen(p.text_secondary);
        painter.setFont(stage_font(12));
        painter.drawText(item.rect, Qt::AlignVCenter | Qt::AlignLeft, item.text);
        break;
      case BarItem::Title: {
        // Long titles get at most 260 px from film_bar_items and are cut with an ellipsis to that
        // width here.
        const QFont& font = stage_font(12.5f, 600);
        painter.setPen(p.text);
        painter.setFont(font);
        painter.drawText(item.rect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetricsF(font).elidedText(item.text, Qt::ElideRight, item.rect.width()));
        break;
      }
      case BarItem::Progress: {
        const QRectF track(item.rect.x(), item.rect.center().y() - 2, item.rect.width(), 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(white_alpha(0.22));
        painter.drawRoundedRect(track, 2, 2);
        if (film.progress > 0) {
          painter.setBrush(p.accent);
          // The fraction is not clamped here, so it is expected between 0 and 1: 0.25 of a 400 px
          // track fills 100.
          painter.drawRoundedRect(QRectF(track.x(), track.y(), track.width() * film.progress, 4), 2, 2);
        }
        break;
      }
      // The spacer is empty, and the other kinds are child widgets that draw themselves.
      default: break;
    }
  }
}

void StageWidget::paint_notices(QPainter& painter) const {
  if (scene_.notices.empty()) return;
  const Palette p = Palette::global();
  const QFont& font = stage_font(13.5f, 500);
  const QFontMetricsF metrics(font);
  float y = 10;
  for (const QString& notice : scene_.notices) {
    // The 48 is the box's padding of 28 and 10 px to both window edges.
    const QString text = metrics.elidedText(notice, Qt::ElideRight, std::max(this->width() - 48.0, 0.0));
    const double box_width = metrics.horizontalAdvance(text) + 28;
    const QRectF box((this->width() - box_width) / 2, y, box_width, metrics.height() + 16);
    paint_large_shadow(painter, box, 9);
    painter.setPen(QPen(p.border_strong, 1));
    painter.setBrush(p.surface);
    // A pen 1 px wide is centred on its outline, so the half-pixel inset keeps the border inside
    // the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.setPen(p.text);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
    // Each notice starts 6 px below the one before, so the oldest is at the top.
    y += static_cast<float>(box.height()) + 6;
  }
}

}  // namespace kest::meeting
