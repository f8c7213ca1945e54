// The stage's pictures scaled off the UI thread: the crop that covers a box,
// the scaled pixels, and the scaler thread handing back each job's result.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <QPainter>

#include <gtest/gtest.h>

#include "app/meeting/stage/picture_scaler.hpp"

namespace kest::meeting {
namespace {

// Left half red, right half blue, with a green band in the middle third of
// the rows.
QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, Qt::red);
  painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
  painter.fillRect(0, height / 3, width, height / 3, Qt::green);
  return image;
}

// libyuv's filters may round a flat colour down by a step or two; opaque
// stays opaque.
::testing::AssertionResult near(const QColor& got, const QColor& wanted) {
  const bool close = std::abs(got.red() - wanted.red()) <= 2 && std::abs(got.green() - wanted.green()) <= 2 &&
                     std::abs(got.blue() - wanted.blue()) <= 2 && got.alpha() == 255;
  if (close) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.name(QColor::HexArgb).toStdString() << " is not near "
                                       << wanted.name(QColor::HexArgb).toStdString();
}

TEST(CoverCrop, KeepsTheBoxShapeCentred) {
  struct Case {
    QSize source, box;
    QRect crop;
  };
  const Case cases[] = {
      {{960, 540}, {320, 180}, {0, 0, 960, 540}},      // same shape
      {{960, 540}, {180, 180}, {210, 0, 540, 540}},    // a square box: the sides go
      {{640, 480}, {320, 180}, {0, 60, 640, 360}},     // 4:3 into 16:9: top and bottom go
      {{1, 8192}, {316, 176}, {0, 4095, 1, 1}},        // a sliver keeps one pixel
      {{8192, 1}, {316, 176}, {4095, 0, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(cover_crop(c.source, c.box), c.crop) << c.source.width() << "x" << c.source.height();
  EXPECT_TRUE(cover_crop({0, 0}, {10, 10}).isEmpty());
  EXPECT_TRUE(cover_crop({10, 10}, {0, 10}).isEmpty());
}

TEST(ScalePicture, ScalesTheCropToTheSize) {
  const QImage source = halves(640, 360);
  const QImage out = scale_picture(source, source.rect(), {160, 90});
  ASSERT_EQ(out.size(), QSize(160, 90));
  EXPECT_TRUE(near(out.pixelColor(20, 10), QColor(Qt::red)));
  EXPECT_TRUE(near(out.pixelColor(140, 80), QColor(Qt::blue)));
  EXPECT_TRUE(near(out.pixelColor(80, 45), QColor(Qt::green)));
  // The right half only: blue all across, green in the middle.
  const QImage right = scale_picture(source, QRect(320, 0, 320, 360), {50, 60});
  ASSERT_EQ(right.size(), QSize(50, 60));
  EXPECT_TRUE(near(right.pixelColor(2, 2), QColor(Qt::blue)));
  EXPECT_TRUE(near(right.pixelColor(48, 58), QColor(Qt::blue)));
  EXPECT_TRUE(near(right.pixelColor(25, 30), QColor(Qt::green)));
  // Growing works too, and other formats are converted first.
  const QImage grown = scale_picture(source.convertToFormat(QImage::Format_RGB888), QRect(0, 0, 40, 40), {200, 200});
  ASSERT_EQ(grown.size(), QSize(200, 200));
  EXPECT_TRUE(near(grown.pixelColor(100, 100), QColor(Qt::red)));
}

TEST(ScalePicture, NothingFromNothing) {
  const QImage source = halves(64, 36);
  EXPECT_TRUE(scale_picture(QImage(), QRect(0, 0, 1, 1), {10, 10}).isNull());
  EXPECT_TRUE(scale_picture(source, QRect(0, 0, 64, 36), {0, 10}).isNull());
  EXPECT_TRUE(scale_picture(source, QRect(100, 100, 10, 10), {10, 10}).isNull());
}

TEST(PictureScaler, ReturnsEachJobOnItsOwnThread) {
  std::mutex mutex;
  std::vector<PictureScaler::Result> results;
  std::vector<std::string> threads;
  {
    PictureScaler scaler([&](PictureScaler::Result result) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      threads.emplace_back(name);
      results.push_back(std::move(result));
    });
    const QImage a = halves(640, 360), b = halves(320, 180);
    scaler.submit({"a", a, a.rect(), {64, 36}});
    scaler.submit({"b", b, QRect(0, 0, 160, 180), {10, 20}});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex);
        if (results.size() == 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(scaler.idle());
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 2u);
    for (const PictureScaler::Result& result : results) {
      const bool first = result.slot == "a";
      EXPECT_EQ(result.source_key, (first ? a : b).cacheKey());
      EXPECT_EQ(result.picture.size(), first ? QSize(64, 36) : QSize(10, 20));
      EXPECT_EQ(result.crop, first ? a.rect() : QRect(0, 0, 160, 180));
    }
    const auto& b_result = results[0].slot == "b" ? results[0] : results[1];
    EXPECT_TRUE(near(b_result.picture.pixelColor(5, 2), QColor(Qt::red)));
  }
  for (const std::string& name : threads) EXPECT_EQ(name, "kest-scale");
}

TEST(PictureScaler, StopsWithJobsWaiting) {
  std::atomic<int> done = 0;
  {
    PictureScaler scaler([&](PictureScaler::Result) { ++done; });
    const QImage big = halves(1920, 1080);
    for (int i = 0; i < 50; ++i) scaler.submit({QString::number(i), big, big.rect(), {1900, 1000}});
  }
  // Waiting jobs are dropped at the stop: far fewer than fifty ran.
  EXPECT_LT(done.load(), 50);
}

}  // namespace
}  // namespace kest::meeting
