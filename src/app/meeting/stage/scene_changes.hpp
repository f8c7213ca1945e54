#pragma once
// What changed on the stage between two scenes, so that a new camera picture
// repaints its own tile and not the whole stage. A change of layout, size,
// notices or the ask banner repaints everything; a tile's new look repaints
// the tile; a new picture in an unchanged place is told apart, since it is
// drawn only once it has been scaled. Pure.

#include <vector>

#include <QRectF>
#include <QString>

#include "app/meeting/stage/stage_scene.hpp"

namespace kest::meeting {

inline QRectF qrect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The picture slot of the tile at `index` (its participant) and of the shared
// screen (share or theater).
QString tile_slot(const TileScene& tile, std::size_t index);
inline const QString screen_slot = QStringLiteral("\x1fscreen");

struct PictureChange {
  QString slot;
  QRectF area;  // where the slot's picture goes
  bool operator==(const PictureChange&) const = default;
};

struct SceneChanges {
  bool whole = false;
  std::vector<QRectF> areas;            // repaint now
  std::vector<PictureChange> pictures;  // only a newer picture; the look is the same
  bool empty() const { return !whole && areas.empty() && pictures.empty(); }
};

SceneChanges scene_changes(const StageScene& before, const StageScene& after);

}  // namespace kest::meeting
