#pragma once
// The drawings of tiles without a picture, made once per look and copied on
// each paint. Bounded twice: only the looks of the scene on screen are kept
// (a new scene drops the others, so sizes and names that went cost nothing),
// and never more than `budget` bytes (a tile that does not fit is drawn each
// time instead). UI thread.

#include <set>

#include <QHash>
#include <QImage>
#include <QString>

namespace kest::meeting {

class StillTiles {
 public:
  explicit StillTiles(qsizetype budget) : budget_(budget) {}

  // Keeps only the looks in `shown`.
  void keep_only(const std::set<QString>& shown);
  // The drawing of a look, or null.
  const QImage* find(const QString& key) const;
  // Keeps a drawing when it fits in the budget; null when it does not.
  const QImage* keep(const QString& key, QImage image);
  qsizetype bytes() const { return bytes_; }

 private:
  QHash<QString, QImage> images_;
  qsizetype budget_;
  qsizetype bytes_ = 0;
};

}  // namespace kest::meeting
