#pragma once
// Scales the stage's pictures to the pixel size they are drawn at, on a
// thread of its own ("kest-scale"), so that the UI thread only copies them
// onto the stage. Remote cameras arrive 960 wide and screens at their own
// size; scaling them while painting cost the UI thread most of a frame.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

namespace kest::meeting {

// `crop` of `source` scaled to exactly `size`, as 32-bit pixels (box filter
// when shrinking, bilinear when growing; a flat colour comes out within two
// steps of itself). A null image when the source, the crop or the size is
// empty. Any thread.
QImage scale_picture(const QImage& source, const QRect& crop, const QSize& size);

// The part of a `source` picture that covers a box of `box` (aspect ratio
// kept, centred), at least one pixel each way.
QRect cover_crop(const QSize& source, const QSize& box);

class PictureScaler {
 public:
  struct Job {
    QString slot;  // what the picture is drawn for: a newer job replaces a waiting one
    QImage source; // only read
    QRect crop;
    QSize size;    // device pixels
  };
  struct Result {
    QString slot;
    qint64 source_key = 0;  // the source's cacheKey()
    QRect crop;
    QImage picture;
  };
  // `done` runs on the scaler's thread for every finished job.
  explicit PictureScaler(std::function<void(Result)> done);
  // Drops the waiting jobs and waits for the one running: `done` is never
  // called after this returns.
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Queues `job`; a job of the same slot still waiting is dropped, so the
  // queue holds at most one job per slot. Any thread.
  void submit(Job job);
  // No job waiting or running (tests, benchmarks).
  bool idle() const;

 private:
  void run();

  std::function<void(Result)> done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<QString, Job> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace kest::meeting
