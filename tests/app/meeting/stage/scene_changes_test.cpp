// What a new scene repaints: everything when the layout, the notices or the
// banner change; a tile when its look changes; and a picture slot, told
// apart, when only a newer picture arrived.
#include <functional>

#include <gtest/gtest.h>

#include "app/meeting/stage/scene_changes.hpp"

namespace kest::meeting {
namespace {

// Each call makes a new image with its own cacheKey, so two calls with one colour give equal
// pixels but different pictures. The cases rely on this: painting green over green still has to
// count as a newer picture.
QImage solid(QColor colour) {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Three tiles, the first two with pictures, and a theater-less gallery.
StageScene gallery() {
  StageScene scene{1000, 600};
  scene.tiles = {TileScene{QRectF(10, 10, 320, 180), solid(Qt::red), "Ada", "Ada"},
                 TileScene{QRectF(340, 10, 320, 180), solid(Qt::green), "Bo", "Bo"},
                 TileScene{QRectF(670, 10, 320, 180), {}, "Cy", "Cy"}};
  // The keys identify the tiles across scenes. A picture change reports its key as the slot ("bo"
  // below), and a different key in the same place is expected to repaint the whole stage.
  scene.tiles[0].key = "ada";
  scene.tiles[1].key = "bo";
  scene.tiles[2].key = "cy";
  return scene;
}

StageScene theater() {
  StageScene scene{1000, 600, StageKind::Theater};
  TheaterScene t;
  // 976 x 576 is the 1000 x 600 scene less a 12 pixel margin on each side. The test below makes
  // the same call for its expected rectangles, so the arguments must stay equal in both places.
  t.geometry = theater_geometry(0, true, 976, 576);
  t.sharer = true;
  t.picture = solid(Qt::blue);
  t.film_bar = FilmBarScene{};
  t.film_bar->position = "0:01";
  scene.theater = t;
  return scene;
}

// One step from a scene to a changed copy of it, with the expected answer. Where `whole` is true
// both lists are expected empty, because a full repaint already covers them.
struct Case {
  const char* what;
  std::function<StageScene()> before;
  std::function<void(StageScene&)> change;
  bool whole;
  std::vector<QRectF> areas;
  std::vector<PictureChange> pictures;
};

TEST(SceneChanges, RepaintsOnlyWhatChanged) {
  const QRectF first(10, 10, 320, 180), second(340, 10, 320, 180), third(670, 10, 320, 180);
  const TheaterGeometry geometry = theater_geometry(0, true, 976, 576);
  const QRectF area(geometry.area.x, geometry.area.y, geometry.area.width, geometry.area.height);
  const QRectF bar(geometry.film_bar->x, geometry.film_bar->y, geometry.film_bar->width, geometry.film_bar->height);
  const std::vector<Case> cases = {
      {"nothing", gallery, [](StageScene&) {}, false, {}, {}},
      {"a newer picture", gallery, [](StageScene& s) { s.tiles[1].picture = solid(Qt::green); }, false, {},
       {{"bo", second}}},
      {"a first picture", gallery, [](StageScene& s) { s.tiles[2].picture = solid(Qt::gray); }, false, {third}, {}},
      {"the picture gone", gallery, [](StageScene& s) { s.tiles[0].picture = QImage(); }, false, {first}, {}},
      {"speaking", gallery, [](StageScene& s) { s.tiles[0].speaking = true; }, false, {first}, {}},
      {"a reaction and a new picture", gallery,
       [](StageScene& s) {
         // Two unlike changes in one step stay apart: the badge puts the first tile in the areas,
         // while the second tile's picture is still reported as a slot.
         s.tiles[0].badge = "x";
         s.tiles[1].picture = solid(Qt::green);
       },
       false, {first}, {{"bo", second}}},
      {"a tile moved", gallery, [](StageScene& s) { s.tiles[0].rect.translate(1, 0); }, true, {}, {}},
      {"another person in a place", gallery, [](StageScene& s) { s.tiles[0].key = "dee"; }, true, {}, {}},
      {"one tile more", gallery, [](StageScene& s) { s.tiles.push_back(s.tiles[2]); }, true, {}, {}},
      {"a notice", gallery, [](StageScene& s) { s.notices.push_back("Muted"); }, true, {}, {}},
      {"the ask banner", gallery, [](StageScene& s) { s.ask_message = "Unmute?"; }, true, {}, {}},
      {"a page button", gallery, [](StageScene& s) { s.pages.next = Rect{950, 278, 44, 44}; }, true, {}, {}},
      {"a new size", gallery, [](StageScene& s) { s.width = 999; }, true, {}, {}},
      {"a newer shared picture", theater, [](StageScene& s) { s.theater->picture = solid(Qt::blue); }, false, {},
       {{screen_slot, area}}},
      {"the film's clock", theater, [](StageScene& s) { s.theater->film_bar->position = "0:02"; }, false, {bar}, {}},
      {"a falling emoji", theater,
       [](StageScene& s) {
         // The picture is newer here too, but the particles repaint the same area, so the slot is
         // not reported a second time.
         s.theater->picture = solid(Qt::blue);
         s.theater->particles.push_back({"x", 1, 2, 30, 1});
       },
       false, {area}, {}},
      {"the film bar gone", theater, [](StageScene& s) { s.theater->film_bar.reset(); }, true, {}, {}},
      {"the theater ends", theater, [](StageScene& s) { s = gallery(); }, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StageScene before = c.before();
    // The copy shares its images with `before`, so an untouched picture compares as the same one.
    // Building the scene a second time would create new images, and even the "nothing" case would
    // report newer pictures.
    StageScene after = before;
    c.change(after);
    const SceneChanges changes = scene_changes(before, after);
    EXPECT_EQ(changes.whole, c.whole);
    EXPECT_EQ(changes.areas, c.areas);
    EXPECT_EQ(changes.pictures, c.pictures);
  }
}

TEST(SceneChanges, TilesWithoutAKeyHaveASlotEach) {
  StageScene before = gallery();
  // With the keys cleared, the slots must come from something else. If both tiles reported one
  // slot, their two pictures could not be told apart.
  for (TileScene& tile : before.tiles) tile.key.clear();
  StageScene after = before;
  after.tiles[0].picture = solid(Qt::red);
  after.tiles[1].picture = solid(Qt::green);
  const SceneChanges changes = scene_changes(before, after);
  ASSERT_EQ(changes.pictures.size(), 2u);
  EXPECT_NE(changes.pictures[0].slot, changes.pictures[1].slot);
}

}  // namespace
}  // namespace kest::meeting
