// The stage widget drawn offscreen from scenes: pictures and borders land
// where the layout puts them, a new picture repaints only its tile once it
// is scaled, and the id'd controls exist exactly when the scene asks for
// them and run their actions.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "app/meeting/stage/stage_widget.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"
#include "call/video_feed.hpp"

namespace kest::meeting {
namespace {

class StageWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    palette::Palette::install(nullptr);
    p = palette::Palette::global();
    stage.resize(1000, 600);
  }

  QImage shot() {
    QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
    stage.render(&image);
    return image;
  }

  // Waits (bounded) until the pictures are scaled and taken in.
  bool pictures_settled() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      QCoreApplication::sendPostedEvents(&stage, QEvent::MetaCall);
      if (stage.scaling_idle()) {
        QCoreApplication::sendPostedEvents(&stage, QEvent::MetaCall);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Repaints what waits into `image`, as the window would.
  void repaint_pending(QImage& image) {
    const QRegion region = stage.pending_region();
    if (!region.isEmpty()) stage.render(&image, region.boundingRect().topLeft(), region);
  }

  bool has(const char* id) const {
    const auto* w = stage.findChild<QWidget*>(id);
    return w && !w->isHidden();
  }

  // A scaled picture's flat colour may be a step or two off (libyuv's filters).
  static bool near(const QColor& got, const QColor& wanted) {
    return std::abs(got.red() - wanted.red()) <= 2 && std::abs(got.green() - wanted.green()) <= 2 &&
           std::abs(got.blue() - wanted.blue()) <= 2 && got.alpha() == wanted.alpha();
  }

  static QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  }

  palette::Palette p;
  StageWidget stage;
};

TEST_F(StageWidgetTest, PicturesAndBordersWhereTheTilesAre) {
  StageScene scene{1000, 600};
  TileScene live{QRectF(20, 20, 320, 180), solid(640, 360, QColor(200, 30, 40)), "Ada", "Ada"};
  live.speaking = true;
  TileScene still{QRectF(400, 20, 320, 180), {}, "Bo Lee", "Bo Lee"};
  scene.tiles = {live, still};
  stage.show_scene(scene);
  const QImage image = shot();
  EXPECT_EQ(image.pixelColor(180, 110), QColor(200, 30, 40));
  // The speaking border in the accent, the quiet one in the tile border.
  EXPECT_EQ(image.pixelColor(180, 20), p.accent);
  EXPECT_EQ(image.pixelColor(560, 20), p.tile_border);
  EXPECT_EQ(image.pixelColor(420, 100), p.tile);
  // Outside the rounded corner the stage shows through.
  EXPECT_EQ(image.pixelColor(20, 20), p.stage);
  EXPECT_EQ(image.pixelColor(900, 500), p.stage);
}

// The 2 px border runs on all four sides of a tile at the pixels its layout
// rectangle rounds to, whether the tile shows a picture (scaled while
// painting or scaled beforehand) or the initials: the picture meets the
// border with no gap and nothing spills past the tile.
TEST_F(StageWidgetTest, TheBorderIsTwoPixelsOnEverySide) {
  // Rounds to the pixels x 20..340 and y 21..200.
  const QRectF rect(20.4, 20.6, 320.3, 180.2);
  const QColor red(200, 30, 40);
  struct Look {
    const char* name;
    bool picture;
    bool scaled;
  };
  for (const Look look : {Look{"picture scaled while painting", true, false}, Look{"picture scaled before", true, true},
                          Look{"initials", false, false}}) {
    SCOPED_TRACE(look.name);
    StageWidget fresh;
    fresh.resize(1000, 600);
    StageScene scene{1000, 600};
    scene.tiles = {TileScene{rect, look.picture ? solid(640, 360, red) : QImage(), "Ada", "Ada"}};
    scene.tiles[0].chip = false;
    fresh.show_scene(scene);
    if (look.scaled) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!fresh.scaling_idle() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QCoreApplication::sendPostedEvents(&fresh, QEvent::MetaCall);
    }
    QImage image(fresh.size(), QImage::Format_ARGB32_Premultiplied);
    fresh.render(&image);
    const QColor inside = look.picture ? red : p.tile;
    const int mid_x = 180, mid_y = 110;
    // Left, right, top, bottom: stage, border, border, inside.
    const std::pair<QPoint, QPoint> edges[] = {{{19, mid_y}, {1, 0}},
                                               {{341, mid_y}, {-1, 0}},
                                               {{mid_x, 20}, {0, 1}},
                                               {{mid_x, 201}, {0, -1}}};
    for (const auto& [outside, step] : edges) {
      EXPECT_EQ(image.pixelColor(outside), p.stage) << outside.x() << "," << outside.y();
      EXPECT_EQ(image.pixelColor(outside + step), p.tile_border) << outside.x() << "," << outside.y();
      EXPECT_EQ(image.pixelColor(outside + 2 * step), p.tile_border) << outside.x() << "," << outside.y();
      EXPECT_TRUE(near(image.pixelColor(outside + 3 * step), inside)) << outside.x() << "," << outside.y();
    }
    // The corners are rounded: the stage shows at the box's corner pixels.
    for (const QPoint corner : {QPoint(20, 21), QPoint(340, 21), QPoint(20, 200), QPoint(340, 200)})
      EXPECT_EQ(image.pixelColor(corner), p.stage) << corner.x() << "," << corner.y();
    if (look.scaled) {
      // For review: the tile's right-bottom corner, eight times larger.
      const QString folder = QDir::currentPath() + "/screenshots/meeting_stage";
      ASSERT_TRUE(QDir().mkpath(folder));
      EXPECT_TRUE(image.copy(300, 160, 50, 50).scaled(400, 400).save(folder + "/tile_border_corner.png"));
    }
  }
}

// A new picture in an unchanged layout is scaled first and then repaints
// only the inside of its own tile; the stage then looks as if drawn whole.
TEST_F(StageWidgetTest, ANewPictureRepaintsOnlyItsTile) {
  StageScene scene{1000, 600};
  for (int i = 0; i < 6; ++i) {
    TileScene tile{QRectF(10 + (i % 3) * 330.5, 10 + (i / 3) * 190.25, 320.5, 180.25),
                   solid(640, 360, QColor::fromHsv(i * 50, 200, 200)), "P" + QString::number(i),
                   "P" + QString::number(i)};
    tile.key = "p" + QString::number(i);
    scene.tiles.push_back(tile);
  }
  stage.show_scene(scene);
  ASSERT_TRUE(pictures_settled());
  QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
  stage.render(&image);
  stage.show_scene(scene);
  EXPECT_TRUE(stage.pending_region().isEmpty()) << "the same scene again";

  scene.tiles[4].picture = solid(640, 360, QColor(10, 220, 90));
  stage.show_scene(scene);
  // The old scaled picture stays on the screen until the new one is ready.
  EXPECT_TRUE(stage.pending_region().isEmpty());
  ASSERT_TRUE(pictures_settled());
  EXPECT_EQ(stage.pending_region(), QRegion(frame_inside(scene.tiles[4].rect, 2)));
  repaint_pending(image);
  EXPECT_TRUE(stage.pending_region().isEmpty());
  EXPECT_TRUE(near(image.pixelColor(scene.tiles[4].rect.center().toPoint()), QColor(10, 220, 90)));

  QImage whole(stage.size(), QImage::Format_ARGB32_Premultiplied);
  stage.render(&whole);
  EXPECT_EQ(image, whole);

  // A look change (speaking) repaints the tile at once, border included.
  scene.tiles[1].speaking = true;
  stage.show_scene(scene);
  EXPECT_EQ(stage.pending_region(), QRegion(pixel_box(scene.tiles[1].rect)));
  repaint_pending(image);
  stage.render(&whole);
  EXPECT_EQ(image, whole);
}

// Each picture's feed is told the size its place is drawn at (a tile's
// inside, covered; a screen's fitted box, whole), and told when it is no
// longer drawn; a picture that comes at that size is drawn as it is,
// repainting its place at once with nothing to scale.
TEST_F(StageWidgetTest, AFeedIsToldItsDrawnSizeAndAPictureOfThatSizeIsDrawnAsItIs) {
  auto camera = std::make_shared<call::VideoFeed>();
  auto screen = std::make_shared<call::VideoFeed>();
  StageScene scene{1000, 600};
  TileScene tile{QRectF(10.5, 10.25, 320.5, 180.25), solid(640, 360, Qt::red), "Ada", "Ada"};
  tile.key = "ada";
  tile.feed = camera;
  scene.tiles = {tile};
  scene.share = ShareScene{{360, 10, 600, 400}, solid(1920, 1080, Qt::blue), "Bo is sharing", screen};
  stage.show_scene(scene);
  const QRect inside = frame_inside(tile.rect, 2);
  EXPECT_EQ(camera->drawn_size(), (call::DrawnSize{static_cast<std::uint32_t>(inside.width()),
                                                   static_cast<std::uint32_t>(inside.height()), true}));
  EXPECT_EQ(screen->drawn_size(), (call::DrawnSize{600, 338, false}));
  ASSERT_TRUE(pictures_settled());
  QImage image = shot();

  const QColor green(10, 220, 90);
  scene.tiles[0].picture = solid(inside.width(), inside.height(), green);
  scene.share->picture = solid(600, 338, green);
  stage.show_scene(scene);
  EXPECT_TRUE(stage.scaling_idle()) << "nothing to scale";
  EXPECT_EQ(stage.pending_region(), QRegion(inside) + QRegion(360, 41, 600, 338));
  repaint_pending(image);
  EXPECT_EQ(image.pixelColor(inside.center()), green);
  EXPECT_EQ(image.pixelColor(660, 210), green);
  EXPECT_EQ(image, shot());

  // A feed the stage no longer draws is told so.
  scene.share.reset();
  stage.show_scene(scene);
  EXPECT_FALSE(screen->drawn_size());
  EXPECT_TRUE(camera->drawn_size());
}

TEST_F(StageWidgetTest, DegeneratePicturesAndSizesDrawWithoutHarm) {
  StageScene scene{1000, 600};
  scene.tiles = {TileScene{QRectF(10, 10, 200, 110), QImage(), "A", "A"},
                 TileScene{QRectF(220, 10, 200, 110), solid(1, 8192, Qt::green), "B", "B"},
                 TileScene{QRectF(430, 10, 0, 0), solid(4, 4, Qt::red), "C", "C"},
                 TileScene{QRectF(500, 10, 3, 2), solid(4, 4, Qt::red), "D", "D"}};
  scene.share = ShareScene{{10, 200, 300, 200}, QImage(0, 0, QImage::Format_RGB32), "x is sharing"};
  stage.show_scene(scene);
  EXPECT_EQ(shot().pixelColor(320, 65), QColor(Qt::green));
  ASSERT_TRUE(pictures_settled());
  EXPECT_TRUE(near(shot().pixelColor(320, 65), QColor(Qt::green)));
}

// The heart reaction is drawn from the colour emoji face, red, wherever a
// reaction shows: the tile's badge, the theater's particles and its banner.
TEST_F(StageWidgetTest, TheHeartReactionIsDrawnInColour) {
  const QString heart = QStringLiteral("\u2764\uFE0F");
  auto red_pixels = [](const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 170 && c.green() < 90 && c.blue() < 90) ++count;
      }
    return count;
  };
  StageScene tile_scene{1000, 600};
  TileScene tile{QRectF(20, 20, 320, 180), {}, "Ada", "Ada"};
  tile.badge = heart;
  tile.badge_size = 34;
  tile_scene.tiles = {tile};
  stage.show_scene(tile_scene);
  EXPECT_GT(red_pixels(shot(), QRect(260, 20, 80, 60)), 100);

  StageScene theater_scene{1000, 600};
  theater_scene.kind = StageKind::Theater;
  TheaterScene theater;
  theater.geometry.area = Rect{0, 0, 1000, 500};
  theater.sharer = true;
  theater.picture = solid(1000, 500, Qt::black);
  theater.particles = {ParticleScene{heart, 100, 300, 40, 1}};
  theater.banner = BannerScene{"Ada", "Ada", heart, 20};
  theater_scene.theater = theater;
  stage.show_scene(theater_scene);
  const QImage image = shot();
  EXPECT_GT(red_pixels(image, QRect(90, 290, 70, 70)), 100) << "particle";
  EXPECT_GT(red_pixels(image, QRect(420, 20, 160, 36)), 30) << "banner";
}

TEST_F(StageWidgetTest, PageButtonsFollowTheSceneAndRunTheirActions) {
  int prev = 0, next = 0;
  StageActions actions;
  actions.page_prev = [&] { ++prev; };
  actions.page_next = [&] { ++next; };
  stage.set_actions(actions);
  StageScene scene{1000, 600};
  scene.pages.next = Rect{950, 278, 44, 44};
  stage.show_scene(scene);
  stage.show();
  EXPECT_FALSE(has("page-prev"));
  ASSERT_TRUE(has("page-next"));
  QTest::mouseClick(stage.findChild<QWidget*>("page-next"), Qt::LeftButton);
  EXPECT_EQ(next, 1);
  scene.pages.prev = Rect{6, 278, 44, 44};
  scene.pages.next.reset();
  stage.show_scene(scene);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(has("page-prev"));
  EXPECT_FALSE(has("page-next"));
  QTest::mouseClick(stage.findChild<QWidget*>("page-prev"), Qt::LeftButton);
  EXPECT_EQ(prev, 1);
}

TEST_F(StageWidgetTest, FilmBarVariantsShowTheirButtons) {
  StageScene scene{1000, 600, StageKind::Theater};
  TheaterScene theater;
  theater.geometry = theater_geometry(0, true, 976, 576);
  theater.sharer = true;
  FilmBarScene bar;
  bar.local = true;
  bar.times = true;
  bar.pause_icon = true;
  bar.position = "0:10";
  bar.length = "5:00";
  bar.progress = 0.5f;
  bar.info = "720p \u00B7 30 fps";
  theater.film_bar = bar;
  scene.theater = theater;
  stage.show_scene(scene);
  for (const char* id : {"film-play", "film-back", "film-other", "film-stop", "film-mute", "film-react"})
    EXPECT_TRUE(has(id)) << id;
  EXPECT_FALSE(has("film-quality"));
  EXPECT_NE(stage.findChild<QSlider*>(), nullptr);

  bar = {};
  bar.title = "Now showing: Trip";
  bar.quality = "Auto";
  bar.info = "30 fps";
  scene.theater->film_bar = bar;
  stage.show_scene(scene);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const char* id : {"film-mute", "film-quality", "film-react"}) EXPECT_TRUE(has(id)) << id;
  for (const char* id : {"film-play", "film-back", "film-other", "film-stop"}) EXPECT_FALSE(has(id)) << id;
}

TEST_F(StageWidgetTest, MarqueeButtonsOnlyForThoseWhoLead) {
  StageScene scene{1000, 600, StageKind::Theater};
  TheaterScene theater;
  theater.geometry = theater_geometry(0, false, 976, 576);
  theater.topic = "Movie night";
  theater.leads = true;
  scene.theater = theater;
  stage.show_scene(scene);
  EXPECT_TRUE(has("marquee-film"));
  EXPECT_TRUE(has("marquee-share"));
  scene.theater->leads = false;
  stage.show_scene(scene);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(has("marquee-film"));
  EXPECT_FALSE(has("marquee-share"));
}

TEST_F(StageWidgetTest, AskCardButtons) {
  bool yes = false, no = false;
  StageActions actions;
  actions.ask_yes = [&] { yes = true; };
  actions.ask_no = [&] { no = true; };
  stage.set_actions(actions);
  StageScene scene{1000, 600};
  scene.ask_message = "The host asks you to unmute";
  scene.ask_button = "Unmute";
  stage.show_scene(scene);
  stage.show();
  ASSERT_TRUE(has("ask-yes"));
  ASSERT_TRUE(has("ask-no"));
  QTest::mouseClick(stage.findChild<QWidget*>("ask-yes"), Qt::LeftButton);
  QTest::mouseClick(stage.findChild<QWidget*>("ask-no"), Qt::LeftButton);
  EXPECT_TRUE(yes);
  EXPECT_TRUE(no);
  scene.ask_message.reset();
  stage.show_scene(scene);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(has("ask-yes"));
}

}  // namespace
}  // namespace kest::meeting
