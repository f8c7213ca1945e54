/*
 * Compares two finished scenes from the coarsest difference to the finest and collects what has to
 * be repainted. Differences in structure end the comparison at once with a whole repaint; after
 * that, each place adds its area, a newer picture or nothing. The early checks also guarantee that
 * both scenes have equally many tiles and the same optional parts, which the later steps index and
 * dereference without testing again.
 */
#include "app/meeting/stage/scene_changes.hpp"

namespace kest::meeting {
namespace {

// Leaves out which picture is shown and compares only whether there is one, so a new camera frame
// doesn't count as a new look.
bool same_look(const TileScene& a, const TileScene& b) {
  return a.picture.isNull() == b.picture.isNull() && a.name == b.name && a.label == b.label && a.chip == b.chip &&
         a.mic_off == b.mic_off && a.speaking == b.speaking && a.hand == b.hand && a.badge == b.badge &&
         a.badge_size == b.badge_size;
}

// A picture slot whose image is null on neither side but may be newer.
void compare_picture(const QImage& before, const QImage& after, const QString& slot, const QRectF& area,
                     SceneChanges& out) {
  // A picture appearing or vanishing swaps it with the placeholder, so it can't wait for scaling.
  // Two non-null images are compared by cache key, which avoids reading pixels; two null ones add
  // nothing.
  if (before.isNull() != after.isNull()) out.areas.push_back(area);
  else if (!after.isNull() && before.cacheKey() != after.cacheKey()) out.pictures.push_back({slot, area});
}

// Returns false when only a whole repaint will do, and the caller then discards whatever was
// collected.
bool compare_theater(const TheaterScene& a, const TheaterScene& b, SceneChanges& out) {
  if (!(a.geometry == b.geometry) || a.sharer != b.sharer || a.topic != b.topic || a.leads != b.leads ||
      a.film_bar.has_value() != b.film_bar.has_value())
    return false;
  const QRectF area = qrect(b.geometry.area);
  // Falling emoji and the banner move every frame while there are any.
  if (!a.particles.empty() || !b.particles.empty() || a.banner != b.banner) {
    // This area already covers the picture, so the picture needs no entry of its own.
    out.areas.push_back(area);
  } else {
    compare_picture(a.picture, b.picture, screen_slot, area, out);
  }
  // The bar lies below the area, so it needs its own rectangle.
  if (b.film_bar && b.geometry.film_bar && !(*a.film_bar == *b.film_bar)) out.areas.push_back(qrect(*b.geometry.film_bar));
  return true;
}

}  // namespace

// Tiles without a key are told apart by position, for example "tile 2" behind a control character
// that keeps it apart from ordinary identities.
QString tile_slot(const TileScene& tile, std::size_t index) {
  return tile.key.isEmpty() ? QStringLiteral("\x1ftile ") + QString::number(index) : tile.key;
}

SceneChanges scene_changes(const StageScene& before, const StageScene& after) {
  SceneChanges out;
  // Clears the areas and pictures gathered so far, as the whole repaint includes them.
  auto whole = [&] {
    out = {};
    out.whole = true;
    return out;
  };
  if (before.width != after.width || before.height != after.height || before.kind != after.kind ||
      before.tiles.size() != after.tiles.size() || before.notices != after.notices ||
      before.ask_message != after.ask_message || before.ask_button != after.ask_button ||
      before.share.has_value() != after.share.has_value() || before.theater.has_value() != after.theater.has_value() ||
      before.pages.prev != after.pages.prev || before.pages.next != after.pages.next)
    return whole();
  for (std::size_t i = 0; i < after.tiles.size(); ++i) {
    const TileScene& a = before.tiles[i];
    const TileScene& b = after.tiles[i];
    // A tile that moved or changed its person leaves its old place to be redrawn too, which
    // `b.rect` alone wouldn't cover.
    if (a.rect != b.rect || a.key != b.key) return whole();
    if (!same_look(a, b)) out.areas.push_back(b.rect);
    else compare_picture(a.picture, b.picture, tile_slot(b, i), b.rect, out);
  }
  if (after.share) {
    const ShareScene& a = *before.share;
    const ShareScene& b = *after.share;
    if (!(a.screen == b.screen) || a.label != b.label) return whole();
    compare_picture(a.picture, b.picture, screen_slot, qrect(b.screen), out);
  }
  if (after.theater && !compare_theater(*before.theater, *after.theater, out)) return whole();
  return out;
}

}  // namespace kest::meeting
