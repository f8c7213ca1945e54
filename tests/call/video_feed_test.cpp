#include "call/video_feed.hpp"

#include <gtest/gtest.h>

#include "rtc/yuv_helper.hpp"

namespace kest::call {
namespace {

// A frame whose columns have their own brightness, so that a mirror shows.
rtc::I420Buffer ramp(std::uint32_t width, std::uint32_t height) {
  auto frame = rtc::I420Buffer::create(width, height);
  auto [y, u, v] = frame.data_mut();
  auto [sy, su, sv] = frame.strides();
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t x = 0; x < width; ++x) y[row * sy + x] = static_cast<std::uint8_t>(16 + (x * 200) / width);
  std::fill(u.begin(), u.end(), 128);
  std::fill(v.begin(), v.end(), 128);
  return frame;
}

struct Size {
  std::uint32_t width, height;
  bool operator==(const Size&) const = default;
};

TEST(ScaleToWidth, StoresThePictureAtTheWidthAndHeightItShouldHave) {
  struct Case {
    Size frame;
    std::uint32_t target;
    Size stored;
  };
  const std::vector<Case> cases{
      {{1280, 720}, 960, {960, 540}},  {{1920, 1080}, 960, {960, 540}}, {{1000, 1001}, 960, {960, 960}},
      {{1001, 1000}, 960, {960, 958}}, {{1920, 2}, 960, {960, 2}},      {{961, 3}, 960, {960, 2}},
      {{960, 540}, 960, {960, 540}},   {{961, 540}, 960, {960, 538}},   {{641, 481}, 960, {641, 481}},
      {{4000, 1}, 960, {960, 2}},      {{1, 1}, 960, {1, 1}},           {{8192, 8192}, 1920, {1920, 1920}},
      {{3, 5}, 1920, {3, 5}},
  };
  for (const auto& c : cases) {
    VideoFeed feed;
    frames::scale_to_width(feed, ramp(c.frame.width, c.frame.height), c.target, false);
    auto picture = feed.picture();
    ASSERT_TRUE(picture) << c.frame.width << "x" << c.frame.height;
    EXPECT_EQ((Size{picture->width, picture->height}), c.stored) << c.frame.width << "x" << c.frame.height;
    EXPECT_EQ(picture->bgra.size(), std::size_t{picture->width} * picture->height * 4);
    EXPECT_EQ(feed.count(), 1u);
  }
}

TEST(ScaleToWidth, ConvertsToBlueGreenRedAlphaWithTheLimitedRangeMatrix) {
  // Pure red in BT.601 limited range: Y 81, U 90, V 240.
  auto frame = rtc::I420Buffer::create(4, 2);
  auto [y, u, v] = frame.data_mut();
  std::fill(y.begin(), y.end(), 81);
  std::fill(u.begin(), u.end(), 90);
  std::fill(v.begin(), v.end(), 240);
  VideoFeed feed;
  frames::scale_to_width(feed, frame, 960, false);
  const auto& bgra = feed.picture()->bgra;
  EXPECT_NEAR(bgra[0], 0, 3);
  EXPECT_NEAR(bgra[1], 0, 3);
  EXPECT_NEAR(bgra[2], 255, 3);
  EXPECT_EQ(bgra[3], 255);
}

TEST(ScaleToWidth, MirroringSwapsColumnsAndKeepsTheMiddleOfAnOddWidth) {
  const auto frame = ramp(3, 2);
  VideoFeed plain, mirrored;
  frames::scale_to_width(plain, frame, 960, false);
  frames::scale_to_width(mirrored, frame, 960, true);
  const auto& a = plain.picture()->bgra;
  const auto& b = mirrored.picture()->bgra;
  for (std::size_t row = 0; row < 2; ++row)
    for (std::size_t x = 0; x < 3; ++x)
      for (std::size_t byte = 0; byte < 4; ++byte)
        EXPECT_EQ(b[(row * 3 + x) * 4 + byte], a[(row * 3 + (2 - x)) * 4 + byte]) << row << "," << x;
  EXPECT_NE(a[0], a[8]);  // the ramp does tell the columns apart
}

TEST(ScaleToWidth, LeavesTheFrameItWasGivenUnchanged) {
  const auto frame = ramp(1280, 720);
  auto [y, u, v] = frame.data();
  const std::vector<std::uint8_t> before(y.begin(), y.end());
  VideoFeed feed;
  frames::scale_to_width(feed, frame, 960, true);
  auto [after, u2, v2] = frame.data();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
  EXPECT_EQ(frame.width(), 1280u);
}

TEST(ScaleToWidth, ASizeChangingEveryFrameCountsEachPicture) {
  VideoFeed feed;
  std::uint64_t count = 0;
  for (std::uint32_t n = 1; n <= 40; ++n) {
    const std::uint32_t width = 1 + (n * 97) % 2500, height = 1 + (n * 61) % 1500;
    frames::scale_to_width(feed, ramp(width, height), 960, n % 2 == 0);
    EXPECT_EQ(feed.count(), ++count);
    EXPECT_EQ(feed.picture()->width, std::min(width, 960u));
  }
}

TEST(VideoFeed, APictureTakenStaysWholeWhileNewerOnesArrive) {
  VideoFeed feed;
  frames::scale_to_width(feed, ramp(8, 8), 960, false);
  const auto taken = feed.picture();
  frames::scale_to_width(feed, ramp(16, 4), 960, false);
  EXPECT_EQ(taken->width, 8u);
  EXPECT_EQ(feed.picture()->width, 16u);
  EXPECT_EQ(feed.count(), 2u);
}

}  // namespace
}  // namespace kest::call
