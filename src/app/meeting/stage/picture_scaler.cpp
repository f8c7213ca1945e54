/*
 * Crops and scales pictures with libyuv on a worker thread, and works out which part of a picture
 * fills a box. submit() files a job under its slot in a map guarded by the mutex. run() takes one
 * job at a time out of that map, scales it with the mutex released and hands the picture to done_
 * on the worker thread. The destructor raises the stop flag under the same mutex, then wakes and
 * joins the thread.
 */
#include "app/meeting/stage/picture_scaler.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include <libyuv/scale_argb.h>

namespace kest::meeting {

QImage scale_picture(const QImage& source, const QRect& crop, const QSize& size) {
  if (source.isNull() || size.isEmpty()) return {};
  // A crop reaching past the picture is cut back to it first, since the pointer arithmetic below
  // needs a rectangle that lies inside the source. What is left is still stretched to the full
  // size.
  const QRect part = crop.intersected(source.rect());
  if (part.isEmpty()) return {};
  // libyuv's ARGB is Qt's 32-bit layout on a little-endian machine.
  QImage input = source;
  if (input.format() != QImage::Format_RGB32 && input.format() != QImage::Format_ARGB32 &&
      input.format() != QImage::Format_ARGB32_Premultiplied)
    input = input.convertToFormat(QImage::Format_RGB32);
  QImage out(size, input.format() == QImage::Format_ARGB32 ? QImage::Format_ARGB32
                   : input.format() == QImage::Format_ARGB32_Premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                                          : QImage::Format_RGB32);
  if (out.isNull()) return {};
  const uchar* from = input.constBits() + part.y() * input.bytesPerLine() + part.x() * 4;
  const int failed = libyuv::ARGBScale(from, static_cast<int>(input.bytesPerLine()), part.width(), part.height(),
                                       out.bits(), static_cast<int>(out.bytesPerLine()), size.width(), size.height(),
                                       libyuv::kFilterBox);
  if (failed) return {};
  if (out.format() == QImage::Format_RGB32) {
    // libyuv's filters round the alpha of opaque pixels down a step or two;
    // RGB32 wants it whole.
    for (int y = 0; y < out.height(); ++y) {
      auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
      for (int x = 0; x < out.width(); ++x) row[x] |= 0xff000000u;
    }
  }
  return out;
}

QRect cover_crop(const QSize& source, const QSize& box) {
  if (source.isEmpty() || box.isEmpty()) return {};
  const double scale = std::max(static_cast<double>(box.width()) / source.width(),
                                static_cast<double>(box.height()) / source.height());
  // For a 640 × 480 source and a 320 × 180 box the scale is max(0.5, 0.375) = 0.5, so the crop is
  // 640 × 360 starting at y = 60. The clamp keeps rounding from giving zero or more than the
  // source has.
  const int width = std::clamp(static_cast<int>(std::lround(box.width() / scale)), 1, source.width());
  const int height = std::clamp(static_cast<int>(std::lround(box.height() / scale)), 1, source.height());
  return {(source.width() - width) / 2, (source.height() - height) / 2, width, height};
}

PictureScaler::PictureScaler(std::function<void(Result)> done)
    : done_(std::move(done)), thread_([this] { run(); }) {}

PictureScaler::~PictureScaler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void PictureScaler::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Copied out first, because the job that holds the slot is itself moved in the same call.
    QString slot = job.slot;
    waiting_.insert_or_assign(std::move(slot), std::move(job));
  }
  wake_.notify_one();
}

bool PictureScaler::idle() const {
  std::lock_guard lock(mutex_);
  return waiting_.empty() && !busy_;
}

void PictureScaler::run() {
  pthread_setname_np(pthread_self(), "kest-scale");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    // Jobs leave in the order of their slot names, not of their arrival.
    Job job = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    // Set under the same lock as the erase, so idle() can't find the queue empty while this job is
    // still to be scaled.
    busy_ = true;
    lock.unlock();
    Result result{job.slot, job.source.cacheKey(), job.crop, scale_picture(job.source, job.crop, job.size)};
    // The source may hold a feed's bytes: let them go before waiting again.
    job.source = QImage();
    // An empty or failed job ends without a call. The mutex is free here, so done_ may call
    // submit().
    if (!result.picture.isNull()) done_(std::move(result));
    lock.lock();
    busy_ = false;
  }
}

}  // namespace kest::meeting
