// The stage's geometry on the worked values of its layouts and on a table of
// participant counts, stage sizes and pages.
#include <gtest/gtest.h>

#include "app/meeting/stage/stage_geometry.hpp"

namespace kest::meeting {
namespace {

// The first three values go into grid_fit; the rest are the columns and tile size it should
// return.
struct GridCase {
  std::size_t tiles;
  float width, height;
  std::size_t columns;
  float tile_width, tile_height;
};

TEST(GridFit, WorkedValues) {
  // Tiles are 16:9 with gaps of 8, and the column count giving the largest tile wins. Five in 1000
  // x 600: two columns make three rows, (600 - 16) / 3 = 194.667 high and 346.074 wide; three
  // columns would allow only (1000 - 16) / 3 = 328 wide.
  const GridCase cases[] = {
      {5, 1000, 600, 2, 346.074f, 194.667f},  {4, 1000, 600, 2, 496, 279},
      {2, 1000, 600, 1, 526.222f, 296},       {2, 1600, 600, 2, 796, 447.75f},
      {1, 1000, 600, 1, 1000, 562.5f},        {1, 1000, 300, 1, 533.333f, 300},
      {9, 1176, 676, 3, 386.667f, 217.5f},    {25, 1156, 636, 5, 214.756f, 120.8f},
  };
  for (const GridCase& c : cases) {
    const GridFit fit = grid_fit(c.tiles, c.width, c.height);
    SCOPED_TRACE(testing::Message() << c.tiles << " tiles in " << c.width << "x" << c.height);
    EXPECT_EQ(fit.columns, c.columns);
    EXPECT_NEAR(fit.width, c.tile_width, 0.001);
    EXPECT_NEAR(fit.height, c.tile_height, 0.001);
  }
}

TEST(GridFit, NoRoomKeepsOneColumnOfEmptyTiles) {
  // Either side at zero is enough to leave no room, and a negative size, as margins of 12 on each
  // side make of an empty stage, must give zero and not negative tiles.
  for (const auto& [w, h] : {std::pair{0.0f, 500.0f}, {500.0f, 0.0f}, {-24.0f, -24.0f}}) {
    const GridFit fit = grid_fit(6, w, h);
    EXPECT_EQ(fit.columns, 1u);
    EXPECT_EQ(fit.width, 0);
    EXPECT_EQ(fit.height, 0);
  }
}

TEST(GalleryTiles, RowsCentredBothWays) {
  // Five tiles in 1000 x 600: rows of 2, 2, 1; the last tile centred.
  const auto tiles = gallery_tiles(5, 1000, 600);
  ASSERT_EQ(tiles.size(), 5u);
  // This is the unrounded width of the five-tile case above. Three rows and two gaps take 584 + 16
  // = 600, the full height, so `top` comes to 12, the margin alone.
  const float w = 346.07407f, h = tile_height(w);
  const float top = 12 + (600 - (3 * h + 16)) / 2;
  EXPECT_NEAR(tiles[0].x, 12 + (1000 - (2 * w + 8)) / 2, 0.001);
  EXPECT_NEAR(tiles[0].y, top, 0.001);
  EXPECT_NEAR(tiles[1].x, tiles[0].x + w + 8, 0.001);
  EXPECT_NEAR(tiles[2].y, top + h + 8, 0.001);
  // The last row is centred by its own width, not aligned with the columns above: 12 + (1000 -
  // 346.074) / 2 = 338.963, while the first column starts at 161.926.
  EXPECT_NEAR(tiles[4].x, 12 + (1000 - w) / 2, 0.001);
  EXPECT_NEAR(tiles[4].y, top + 2 * (h + 8), 0.001);
}

// `stored` is the page index asked for and `shown` the one used after it is held to the last page;
// `first` and `count` give the slice of tiles.
struct PageCase {
  std::size_t visible, size, stored;
  std::size_t shown, first, count, pages;
  bool prev, next;
};

TEST(GalleryPage, SliceAndButtons) {
  // Pages round up, and an empty gallery still has one. With 60 visible at 25 a page there are 3
  // pages, so a stored index of 3 becomes 2, the slice starts at 50 and holds the remaining 10,
  // and only the previous button shows.
  const PageCase cases[] = {
      {0, 25, 0, 0, 0, 0, 1, false, false},    {0, 25, 3, 0, 0, 0, 1, false, false},
      {25, 25, 0, 0, 0, 25, 1, false, false},  {26, 25, 0, 0, 0, 25, 2, false, true},
      {26, 25, 1, 1, 25, 1, 2, true, false},   {60, 25, 3, 2, 50, 10, 3, true, false},
      {40, 4, 5, 5, 20, 4, 10, true, true},    {1000, 49, 0, 0, 0, 49, 21, false, true},
      {1000, 49, 99, 20, 980, 20, 21, true, false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.visible << " visible, size " << c.size << ", stored " << c.stored);
    const GalleryPage page = gallery_page(c.visible, c.size, c.stored);
    EXPECT_EQ(page.page, c.shown);
    EXPECT_EQ(page.first, c.first);
    EXPECT_EQ(page.count, c.count);
    EXPECT_EQ(page.page_count, c.pages);
    const PageButtons buttons = page_buttons(c.visible, c.size, c.stored, 1200, 700);
    EXPECT_EQ(buttons.prev.has_value(), c.prev);
    EXPECT_EQ(buttons.next.has_value(), c.next);
    if (buttons.prev) {
      // The buttons are 44 square, 6 from the side edges and centred in height: (700 - 44) / 2 =
      // 328, and on the right 1200 - 6 - 44 = 1150.
      EXPECT_EQ(*buttons.prev, (Rect{6, 328, 44, 44}));
    }
    if (buttons.next) {
      EXPECT_EQ(*buttons.next, (Rect{1150, 328, 44, 44}));
    }
  }
}

TEST(SpeakerTiles, StripAndMainTile) {
  // A strip tile is 96 high and so 170.667 wide. Six with five gaps of 8 take 1064; a seventh
  // would need 1242.67, more than 1176.
  EXPECT_EQ(strip_capacity(1176), 6u);
  const SpeakerGeometry with_strip = speaker_tiles(20, true, 1176, 676);
  ASSERT_EQ(with_strip.strip.size(), 6u);
  EXPECT_NEAR(with_strip.strip[0].width, 170.667, 0.001);
  EXPECT_EQ(with_strip.strip[0].height, 96);
  EXPECT_EQ(with_strip.strip[0].y, 12);
  ASSERT_TRUE(with_strip.main);
  // The strip and its gap take 96 + 8 = 104 off the height. The remaining 572 allows a width of
  // 1016.89, so the height is the limit here; without a strip, 676 would allow 1201.78 and the
  // width of 1176 limits instead.
  const float main_width = std::min(1176.0f, (676.0f - 104) * 16 / 9);
  EXPECT_FLOAT_EQ(with_strip.main->width, main_width);
  EXPECT_GE(with_strip.main->y, 12 + 96 + 8);

  const SpeakerGeometry alone = speaker_tiles(0, true, 1176, 676);
  EXPECT_TRUE(alone.strip.empty());
  ASSERT_TRUE(alone.main);
  EXPECT_FLOAT_EQ(alone.main->width, std::min(1176.0f, 676.0f * 16 / 9));
  EXPECT_FALSE(speaker_tiles(0, false, 1176, 676).main);
}

TEST(ShareTiles, CameraColumnOnlyPastNineHundred) {
  // Exactly 900 still gives the screen the full width; the column appears just above it, which is
  // why the next case uses 900.5.
  EXPECT_TRUE(share_tiles(5, 900, 600).column.empty());
  EXPECT_EQ(share_tiles(5, 900, 600).screen.width, 900);
  const ShareGeometry wide = share_tiles(9, 900.5f, 600);
  // m = floor(608 / 131.75) = 4.
  ASSERT_EQ(wide.column.size(), 4u);
  // The column takes 220 plus a gap of 8. Its tiles are 220 * 9 / 16 = 123.75 high, so they repeat
  // every 131.75.
  EXPECT_FLOAT_EQ(wide.screen.width, 900.5f - 228);
  EXPECT_EQ(wide.column[1], (Rect{12 + 900.5f - 228 + 8, 12 + 131.75f, 220, 123.75f}));
  // Fewer people than places give a shorter column, and a stage of height 50, too low for one
  // whole tile, still keeps one.
  EXPECT_EQ(share_tiles(2, 1200, 600).column.size(), 2u);
  EXPECT_EQ(share_tiles(9, 1200, 50).column.size(), 1u);
}

TEST(TheaterGeometry, BandsAddUpToTheHeight) {
  const TheaterGeometry shared = theater_geometry(3, true, 1000, 600);
  // Presenters take 84 + 8 = 92 and the film bar 44, leaving 464 for the picture. Stacked from the
  // top margin, the bar starts at 476 and the presenters at 528, ending at 612, the bottom of the
  // stage.
  EXPECT_EQ(shared.area, (Rect{12, 12, 1000, 600 - 92 - 44}));
  ASSERT_TRUE(shared.film_bar);
  EXPECT_EQ(shared.film_bar->y, 12 + 464);
  ASSERT_EQ(shared.presenters.size(), 3u);
  EXPECT_NEAR(shared.presenters[0].width, 149.333, 0.001);
  EXPECT_EQ(shared.presenters[0].y, 12 + 464 + 44 + 8);
  EXPECT_EQ(shared.presenters[0].y + 84, 12 + 600);

  const TheaterGeometry bare = theater_geometry(0, false, 1000, 600);
  EXPECT_EQ(bare.area.height, 600);
  EXPECT_FALSE(bare.film_bar);
  EXPECT_TRUE(bare.presenters.empty());
}

// Tiles that touch, or cross by less than `eps` through float rounding, do not count as
// overlapping. Two empty tiles at one spot do not either, which the 0 x 0 stage needs.
bool overlap(const Rect& a, const Rect& b) {
  const float eps = 0.01f;
  return a.x + eps < b.x + b.width && b.x + eps < a.x + a.width && a.y + eps < b.y + b.height &&
         b.y + eps < a.y + a.height;
}

// Counts from one to a thousand, sizes from the minimum window to a large one:
// no two tiles overlap, and every tile lies inside the stage when it fits.
TEST(GalleryTiles, NoOverlapAcrossCountsAndSizes) {
  // The last three sizes are extremes: a low stage, one a single pixel wide and one with no room
  // at all.
  const std::pair<float, float> sizes[] = {{760 - 24, 520 - 116 - 24}, {1920 - 24, 1080 - 116 - 24}, {400, 100},
                                           {1, 8192}, {0, 0}};
  for (const auto& [w, h] : sizes) {
    for (std::size_t n : {1u, 2u, 3u, 9u, 25u, 49u, 1000u}) {
      const auto tiles = gallery_tiles(n, w, h);
      ASSERT_EQ(tiles.size(), n);
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_GE(tiles[i].width, 0);
        EXPECT_GE(tiles[i].x, 12 - 0.01f) << n << " in " << w << "x" << h;
        EXPECT_LE(tiles[i].x + tiles[i].width, 12 + w + 0.01f);
        // Comparing pairs grows with the square of the count: 49 tiles make 1176 pairs, a thousand
        // would make 499500, so the largest count gets just the bounds checks.
        if (n > 49) continue;
        for (std::size_t j = i + 1; j < tiles.size(); ++j) {
          ASSERT_FALSE(overlap(tiles[i], tiles[j])) << n << " in " << w << "x" << h << ": " << i << ", " << j;
        }
      }
    }
  }
}

TEST(PictureRects, FitAndCover) {
  const Rect box{0, 0, 400, 300};
  // Fitting scales by the smaller ratio, 400 / 1920, giving a height of 225 centred at (300 - 225)
  // / 2 = 37.5. Covering scales by the larger, 300 / 1080, so the width of 533.333 runs past the
  // box by 66.667 on each side.
  EXPECT_EQ(fit_rect(1920, 1080, box), (Rect{0, 37.5f, 400, 225}));
  const Rect cover = cover_rect(1920, 1080, box);
  EXPECT_NEAR(cover.x, -66.6667, 0.001);
  EXPECT_NEAR(cover.width, 533.333, 0.001);
  EXPECT_EQ(cover.height, 300);
  // Degenerate pictures draw nothing rather than divide by zero.
  EXPECT_EQ(fit_rect(0, 0, box).width, 0);
  // A picture this thin is scaled by its width to cover the box, so the width matches exactly and
  // the height runs far past it.
  EXPECT_EQ(cover_rect(1, 8192, box).width, 400);
}

}  // namespace
}  // namespace kest::meeting
