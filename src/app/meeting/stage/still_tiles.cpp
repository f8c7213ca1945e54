/*
 * Holds images by key under a byte budget, with a running total that keep raises and keep_only
 * lowers.
 */
#include "app/meeting/stage/still_tiles.hpp"

namespace kest::meeting {

void StillTiles::keep_only(const std::set<QString>& shown) {
  for (auto it = images_.begin(); it != images_.end();) {
    if (shown.contains(it.key())) {
      ++it;
      continue;
    }
    bytes_ -= it->sizeInBytes();
    it = images_.erase(it);
  }
}

const QImage* StillTiles::find(const QString& key) const {
  const auto found = images_.constFind(key);
  return found == images_.constEnd() ? nullptr : &*found;
}

const QImage* StillTiles::keep(const QString& key, QImage image) {
  if (bytes_ + image.sizeInBytes() > budget_) return nullptr;
  bytes_ += image.sizeInBytes();
  // The pointer leads into the hash, so a later insert or erase may leave it dangling.
  return &*images_.insert(key, std::move(image));
}

}  // namespace kest::meeting
