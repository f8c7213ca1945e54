/*
 * Draws embedded icons through `IconCache` and checks the pixels, the cache's key and the result
 * for an unknown name. Each test makes its own cache, so the entry counts start from zero.
 */
#include "app/ui/icon.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include "app/ui/ui_support.hpp"

namespace kest::ui {
namespace {

using IconTest = testing::UiTest;

TEST_F(IconTest, DrawsTheEmbeddedIconInOneColour) {
  IconCache cache;
  const QColor red(220, 20, 30);
  // Size 24 at scale 2 gives 48 by 48 pixels.
  const QImage image = cache.pixmap("close", 24, red, 2).toImage();
  ASSERT_EQ(image.size(), QSize(48, 48));
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Skips transparent pixels and the blended ones at smoothed edges, whose stored colour may
      // be rounded.
      if (c.alpha() < 255) continue;
      ++drawn;
      EXPECT_EQ(c.rgb(), red.rgb());
    }
  EXPECT_GT(drawn, 40);  // the cross's strokes
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST_F(IconTest, CachesByNameSizeAndColour) {
  IconCache cache;
  const QPixmap first = cache.pixmap("mic", 17, p.text);
  EXPECT_EQ(cache.size(), 1u);
  // An equal cache key means that the same pixmap came back and nothing was drawn again.
  EXPECT_EQ(cache.pixmap("mic", 17, p.text).cacheKey(), first.cacheKey());
  EXPECT_EQ(cache.size(), 1u);
  cache.pixmap("mic", 18, p.text);
  cache.pixmap("mic", 17, p.accent);
  cache.pixmap("mic-off", 17, p.text);
  // One first entry plus one for each changed part of the key: size, colour and name.
  EXPECT_EQ(cache.size(), 4u);
}

TEST_F(IconTest, UnknownIconDrawsNothing) {
  IconCache cache;
  EXPECT_TRUE(cache.pixmap("no-such-icon", 16, p.text).isNull());
  Icon icon("no-such-icon", 16, p.text);
  // The widget keeps its place in a layout even without a picture.
  EXPECT_EQ(icon.size(), QSize(16, 16));
  EXPECT_FALSE(icon.grab().isNull());
}

}  // namespace
}  // namespace kest::ui
