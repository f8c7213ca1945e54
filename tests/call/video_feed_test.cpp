/*
 * Pushes small synthetic I420 frames through frames::scale_to_width and reads the BGRA result back
 * from a VideoFeed. Expected sizes are worked out by hand, while brightness ramps and flat colours
 * make crops, mirroring and colour conversion visible in single bytes. Further tests watch the
 * feed itself: its picture count, the drawn size it was told, and how it reuses the memory of
 * pictures that readers have let go.
 */
#include "call/video_feed.hpp"

#include <gtest/gtest.h>

#include <set>

#include "rtc/yuv_helper.hpp"

namespace kest::call {
namespace {

// A frame whose columns have their own brightness, so that a mirror shows.
rtc::I420Buffer ramp(std::uint32_t width, std::uint32_t height) {
  // Rows are addressed through the stride, which may be larger than the width. A width of 4 gives
  // columns of 16, 66, 116 and 166. Chroma of 128 is neutral, so the picture is grey.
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
  // A frame no wider than the target keeps its size, odd numbers included. A wider one takes the
  // target width, and its height is scaled, rounded down to an even number and held to at least 2:
  // 1001x1000 gives 959.04 and so 958, and 4000x1 gives 0.24 and so 2.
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
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Size{picture->width, picture->height}), c.stored) << c.frame.width << "x" << c.frame.height;
    // Four bytes a pixel with no padding between rows, which the index arithmetic in the other
    // tests relies on.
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
  // The reference stays good because the feed still holds its newest picture; pushing another
  // frame here could end that.
  const auto& bgra = feed.picture()->bgra;
  // The tolerance allows for rounding in the conversion. Red, for example, comes to about 1.164 *
  // (81 - 16) + 1.596 * (240 - 128) = 254, while blue and green fall just below 0 and are clamped.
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
  // Compares whole pixels, four bytes at a time: in a row of three, columns 0 and 2 trade places
  // and column 1 stays. Reversing plain bytes would also swap blue with alpha and fail here.
  for (std::size_t row = 0; row < 2; ++row)
    for (std::size_t x = 0; x < 3; ++x)
      for (std::size_t byte = 0; byte < 4; ++byte)
        EXPECT_EQ(b[(row * 3 + x) * 4 + byte], a[(row * 3 + (2 - x)) * 4 + byte]) << row << "," << x;
  EXPECT_NE(a[0], a[8]);  // the ramp does tell the columns apart
}

TEST(ScaleToWidth, LeavesTheFrameItWasGivenUnchanged) {
  const auto frame = ramp(1280, 720);
  auto [y, u, v] = frame.data();
  // A copy, not a view, since the view would show the changed bytes too. Mirroring is switched on
  // because it is the step that could be tempted to work in place.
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
    // Both sizes wrap around at different points, so widths fall on either side of 960 and shapes
    // keep changing. For n = 10 the frame is 971x611 and is stored 960 wide.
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

// A flat frame of one brightness.
rtc::I420Buffer flat(std::uint32_t width, std::uint32_t height, std::uint8_t luma) {
  auto frame = rtc::I420Buffer::create(width, height);
  auto [y, u, v] = frame.data_mut();
  std::fill(y.begin(), y.end(), luma);
  std::fill(u.begin(), u.end(), 128);
  std::fill(v.begin(), v.end(), 128);
  return frame;
}

TEST(VideoFeed, APictureAReaderHoldsIsNeverWrittenAndItsBytesServeALaterOneOnceLetGo) {
  VideoFeed feed;
  frames::scale_to_width(feed, flat(64, 32, 40), 960, false);
  auto held = feed.picture();
  const std::vector<std::uint8_t> seen = held->bgra;
  const std::uint8_t* held_bytes = held->bgra.data();
  // Four newer frames give the feed ample occasion to take up old memory again while the first
  // picture is still held. None of them has the held picture's brightness of 40, so a write into
  // it would show.
  for (std::uint8_t luma : {120, 200, 60, 220}) {
    frames::scale_to_width(feed, flat(64, 32, luma), 960, false);
    EXPECT_NE(feed.picture()->bgra.data(), held_bytes);
  }
  EXPECT_EQ(held->bgra, seen);
  EXPECT_NE(feed.picture()->bgra, seen);

  // Let go by every reader (the feed has newer ones): its bytes come back.
  held.reset();
  // Addresses are only compared, not read through. Eight frames may use at most three different
  // buffers, and the one just released must be among them, so it is reused for later pictures.
  std::set<const std::uint8_t*> bytes;
  for (int i = 0; i < 8; ++i) {
    frames::scale_to_width(feed, flat(64, 32, 90), 960, false);
    bytes.insert(feed.picture()->bgra.data());
  }
  EXPECT_LE(bytes.size(), 3u) << "pictures nobody holds lend their bytes to the next ones";
  EXPECT_TRUE(bytes.contains(held_bytes));
}

TEST(CoverCrop, TheMiddlePartOfTheBoxsShapeStartingOnEvenPixels) {
  struct Case {
    Size frame;
    DrawnSize box;
    frames::Crop crop;
  };
  // The crop is the largest part with the box's shape, centred, with its start rounded down to
  // even. For 640x360 into 300x400 the width is 360 * 300 / 400 = 270 and the start (640 - 270) /
  // 2 = 185, so 184. I420 has one chroma sample for each 2x2 pixels, so an even start keeps colour
  // and brightness aligned.
  const std::vector<Case> cases{
      {{1280, 720}, {320, 180, true}, {0, 0, 1280, 720}},   // same shape: all of it
      {{1280, 720}, {100, 100, true}, {280, 0, 720, 720}},  // square from wide
      {{640, 360}, {300, 400, true}, {184, 0, 270, 360}},   // tall from wide: 270 wide, started on even
      {{360, 640}, {320, 160, true}, {0, 230, 360, 180}},   // wide from tall
      {{641, 361}, {641, 361, true}, {0, 0, 641, 361}},
      {{1280, 720}, {1, 2000, true}, {638, 0, 1, 720}},     // at least one pixel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames::cover_crop(c.frame.width, c.frame.height, c.box), c.crop)
        << c.frame.width << "x" << c.frame.height << " into " << c.box.width << "x" << c.box.height;
  }
}

// With a drawn size told, every picture comes at exactly that size: a tile's
// the middle of the frame scaled (up or down), a screen's the whole frame.
TEST(ScaleToWidth, AtTheDrawnSizeWhenOneIsTold) {
  struct Case {
    Size frame;
    DrawnSize drawn;
  };
  // Mixes shrinking, enlarging, odd sizes and boxes of another shape than the frame. The 1280x720
  // box is wider than the 960 passed below, so it shows that the drawn size overrides the width
  // limit.
  const std::vector<Case> cases{
      {{1280, 720}, {316, 176, true}},  {{1920, 1080}, {1280, 720, false}}, {{640, 360}, {1000, 600, true}},
      {{640, 360}, {640, 360, true}},   {{1280, 720}, {100, 100, true}},    {{1279, 719}, {333, 187, false}},
      {{2, 2}, {7, 3, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.width << "x" << c.frame.height << " at " << c.drawn.width << "x"
                                    << c.drawn.height << (c.drawn.cover ? " covered" : " whole"));
    VideoFeed feed;
    feed.draw_at(c.drawn);
    ASSERT_EQ(feed.drawn_size(), c.drawn);
    frames::scale_to_width(feed, ramp(c.frame.width, c.frame.height), 960, false);
    auto picture = feed.picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ((Size{picture->width, picture->height}), (Size{c.drawn.width, c.drawn.height}));
    EXPECT_EQ(picture->bgra.size(), std::size_t{picture->width} * picture->height * 4);
  }

  // The ramp's left edge is dark: a square covering a wide frame starts in
  // its middle, brighter; the whole frame starts at the dark edge.
  const auto left_blue = [](DrawnSize drawn) {
    VideoFeed feed;
    feed.draw_at(drawn);
    frames::scale_to_width(feed, ramp(1280, 720), 960, false);
    // Blue of the top left pixel. The ramp is grey, so any one colour byte tells the brightness.
    return static_cast<int>(feed.picture()->bgra[0]);
  };
  VideoFeed plain;
  // A target of 1280 leaves the frame unscaled, so pixel 280 is the column where the centred
  // 720-wide square begins: (1280 - 720) / 2.
  frames::scale_to_width(plain, ramp(1280, 720), 1280, false);
  const int edge = plain.picture()->bgra[0];
  const int middle_start = plain.picture()->bgra[280 * 4];
  // The margin of 6 covers the blending of neighbouring columns when scaling. The two starts are
  // much further apart than that: luma 16 at the edge against 59 at column 280.
  EXPECT_NEAR(left_blue({200, 200, true}), middle_start, 6);
  EXPECT_NEAR(left_blue({200, 200, false}), edge, 6);

  // An empty size forgets it: back to the width limit.
  VideoFeed feed;
  feed.draw_at({300, 200, true});
  feed.draw_at({0, 0, false});
  EXPECT_FALSE(feed.drawn_size());
  frames::scale_to_width(feed, ramp(1280, 720), 960, false);
  EXPECT_EQ((Size{feed.picture()->width, feed.picture()->height}), (Size{960, 540}));
}

}  // namespace
}  // namespace kest::call
