/*
 * Hands out kept widgets by key to a render that calls detach(), then row() for what it draws,
 * then sweep().
 */
#include "app/portal/row_cache.hpp"

namespace kest::portal {

RowCache::~RowCache() {
  for (auto& [key, kept] : kept_) delete kept.widget.data();
}

QWidget* RowCache::row(const std::string& key, const std::string& signature, const std::function<QWidget*()>& make) {
  Kept& kept = kept_[key];
  if (!kept.widget || kept.signature != signature) {
    delete kept.widget.data();
    kept.widget = make();
    kept.signature = signature;
  }
  kept.used = true;
  return kept.widget;
}

void RowCache::detach() {
  for (auto& [key, kept] : kept_) {
    kept.used = false;
    if (kept.widget) {
      kept.widget->hide();
      // Without a parent the row outlives the deletion of the old tree. Its QPointer turns null if
      // the row is deleted elsewhere.
      kept.widget->setParent(nullptr);
    }
  }
}

void RowCache::sweep() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (!it->second.used || !it->second.widget) {
      delete it->second.widget.data();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kest::portal
