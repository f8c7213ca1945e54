/*
 * Computes where everything on the stage goes, from counts and sizes alone. Each layout takes the
 * inner size, without the padding, and returns rectangles in stage coordinates, which is why
 * `stage_padding` is added to every origin. Layouts first settle the size and number of tiles,
 * then place them in centred rows or a column; tiles that don't fit the strip or column get no
 * rectangle.
 */
#include "app/meeting/stage/stage_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace kest::meeting {
namespace {

// A count from a floored float that may be negative, huge or not a number.
std::size_t floor_count(float value) {
  // Written as a negation so that NaN lands here too. The result is at least 1, so one tile is
  // offered even where none fits.
  if (!(value >= 1)) return 1;
  // Converting a float beyond the integer's range is undefined, so huge values are capped first.
  if (value >= 1e9f) return 1'000'000'000;
  return static_cast<std::size_t>(std::floor(value));
}

// `count` rectangles of `width` × `height` in a row centred across W, at `top`.
void centred_row(std::vector<Rect>& out, std::size_t count, float width, float height, float inner_width, float top) {
  // Needed before the width is computed, since `count - 1` would wrap around for zero.
  if (count == 0) return;
  const float row_width = static_cast<float>(count) * width + tile_gap * static_cast<float>(count - 1);
  float x = stage_padding + (inner_width - row_width) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back({x, top, width, height});
    x += width + tile_gap;
  }
}

}  // namespace

// Brings a stored page that is now too high back to the last one. With 5 visible, 2 per page and
// stored page 7, there are 3 pages, the page becomes 2, `first` is 4 and `count` is 1. Nobody
// visible still counts as one page, with no tiles on it.
GalleryPage gallery_page(std::size_t visible, std::size_t page_size, std::size_t stored_page) {
  GalleryPage page;
  if (page_size == 0) return page;
  page.page_count = std::max<std::size_t>((visible + page_size - 1) / page_size, 1);
  const std::size_t last = visible == 0 ? 0 : (visible + page_size - 1) / page_size - 1;
  page.page = std::min(stored_page, last);
  page.first = page.page * page_size;
  page.count = page.first < visible ? std::min(page.first + page_size, visible) - page.first : 0;
  return page;
}

// Tries each column count and keeps the one with the widest 16:9 tile. Ignoring gaps, 4 tiles in
// 1600 × 900 get width 400 with one column, 800 with two, 533 with three and 400 with four, so two
// wins. If no candidate beats the default width, the defaults are returned, and `gallery_tiles`
// divides by their column count, so it must not be zero.
GridFit grid_fit(std::size_t tiles, float inner_width, float inner_height) {
  GridFit best;
  const std::size_t most = std::max<std::size_t>(tiles, 1);
  for (std::size_t c = 1; c <= most; ++c) {
    const std::size_t rows = (tiles + c - 1) / c;
    const float columns = static_cast<float>(c);
    const float width_bound = (inner_width - tile_gap * (columns - 1)) / columns;
    const float row_count = static_cast<float>(rows);
    const float height_bound = ((inner_height - tile_gap * (row_count - 1)) / row_count) * 16 / 9;
    const float width = std::isnan(height_bound) ? width_bound : std::min(width_bound, height_bound);
    // The strict comparison keeps the smaller column count on a tie.
    if (width > best.width) best = {c, width, tile_height(width)};
  }
  return best;
}

std::vector<Rect> gallery_tiles(std::size_t tiles, float inner_width, float inner_height) {
  std::vector<Rect> out;
  if (tiles == 0) return out;
  out.reserve(tiles);
  const GridFit fit = grid_fit(tiles, inner_width, inner_height);
  const std::size_t rows = (tiles + fit.columns - 1) / fit.columns;
  const float total = static_cast<float>(rows) * fit.height + tile_gap * static_cast<float>(rows - 1);
  float top = stage_padding + (inner_height - total) / 2;
  for (std::size_t row = 0; row < rows; ++row) {
    // The last row takes what is left and is centred by itself: 5 tiles in 3 columns give rows of
    // 3 and 2.
    const std::size_t in_row = std::min(fit.columns, tiles - row * fit.columns);
    centred_row(out, in_row, fit.width, fit.height, inner_width, top);
    top += fit.height + tile_gap;
  }
  return out;
}

std::size_t strip_capacity(float inner_width) {
  const float strip_width = float{96} * 16 / 9;
  // A row of n tiles has n - 1 gaps, so one gap is added to the width before dividing by tile plus
  // gap. An inner width of 1000 gives 1008 / 178.67 = 5.64, so 5 tiles.
  return floor_count((inner_width + 8) / (8 + strip_width));
}

// The strip is placed first because its height decides what remains for the large tile. With
// others present, 1000 × 600 leaves 600 - 96 - 8 = 496 in height, so the large tile is about 882
// wide. Without a featured person `main` stays unset.
SpeakerGeometry speaker_tiles(std::size_t others, bool featured, float inner_width, float inner_height) {
  SpeakerGeometry out;
  const float strip = others > 0 ? 96 : 0;
  const float strip_width = strip * 16 / 9;
  if (others > 0) {
    const std::size_t shown = std::min(strip_capacity(inner_width), others);
    out.strip.reserve(shown);
    centred_row(out.strip, shown, strip_width, strip, inner_width, stage_padding);
  }
  float free_height = inner_height - strip;
  if (strip > 0) free_height -= 8;
  const float main_width = std::min(inner_width, free_height * 16 / 9);
  const float main_height = tile_height(main_width);
  if (featured) {
    const float area_top = stage_padding + (strip > 0 ? strip + tile_gap : 0);
    out.main = Rect{stage_padding + (inner_width - main_width) / 2, area_top + (free_height - main_height) / 2,
                    main_width, main_height};
  }
  return out;
}

ShareGeometry share_tiles(std::size_t visible, float inner_width, float inner_height) {
  ShareGeometry out;
  // At exactly the minimum width there is no column yet, and the shared screen takes the full
  // inner width.
  const bool column = inner_width > share_column_min_inner_width;
  const float screen_width = column ? inner_width - share_column_width - tile_gap : inner_width;
  out.screen = {stage_padding, stage_padding, std::max(screen_width, 0.0f), inner_height};
  if (!column) return out;
  const float tile = tile_height(share_column_width);  // 123.75
  // The same gap arithmetic as in the strip, downwards: a height of 600 gives 608 / 131.75 = 4.61,
  // so 4 tiles.
  const std::size_t fit = floor_count((inner_height + 8) / (8 + tile));
  const std::size_t shown = std::min(fit, visible);
  const float x = stage_padding + out.screen.width + tile_gap;
  out.column.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    out.column.push_back({x, stage_padding + static_cast<float>(i) * (tile + tile_gap), share_column_width, tile});
  }
  return out;
}

PageButtons page_buttons(std::size_t visible, std::size_t page_size, std::size_t stored_page, float stage_width,
                         float stage_height) {
  PageButtons out;
  const std::size_t pages = gallery_page(visible, page_size, stored_page).page_count;
  if (pages < 2) return out;
  // Half of the button's 44 is taken off to centre it vertically.
  const float top = stage_height * 0.5f - 22;
  // Tests the stored page as it is, not the clamped one, so a page beyond the last offers only the
  // way back.
  if (stored_page != 0) out.prev = Rect{6, top, 44, 44};
  if (stored_page < pages - 1) out.next = Rect{stage_width - 6 - 44, top, 44, 44};
  return out;
}

// The area gets the height that the presenter strip and film bar leave over. With or without the
// bar, `below` ends at the padding plus the inner height minus the strip, so presenters keep their
// vertical place when sharing starts.
TheaterGeometry theater_geometry(std::size_t presenters, bool sharer, float inner_width, float inner_height) {
  TheaterGeometry out;
  const float strip = presenters > 0 ? 92 : 0;
  const float area = sharer ? inner_height - strip - film_bar_height : inner_height - strip;
  out.area = {stage_padding, stage_padding, inner_width, area};
  float below = stage_padding + area;
  if (sharer) {
    out.film_bar = Rect{stage_padding, below, inner_width, film_bar_height};
    below += film_bar_height;
  }
  if (presenters > 0) {
    out.presenters.reserve(presenters);
    centred_row(out.presenters, presenters, presenter_tile_height * 16 / 9, presenter_tile_height, inner_width,
                below + 8);
  }
  return out;
}

// Takes the smaller scale, so the whole source shows inside the box: 1600 × 900 in 400 × 400
// becomes 400 × 225, starting 87.5 below the box's top.
Rect fit_rect(float source_width, float source_height, const Rect& box) {
  // Rules out division by zero, and the negation also catches a NaN source size. The result is an
  // empty rectangle at the box's corner.
  if (!(source_width > 0 && source_height > 0) || box.width <= 0 || box.height <= 0) return {box.x, box.y, 0, 0};
  const float scale = std::min(box.width / source_width, box.height / source_height);
  const float width = source_width * scale;
  const float height = source_height * scale;
  return {box.x + (box.width - width) / 2, box.y + (box.height - height) / 2, width, height};
}

// Takes the larger scale, so the box is filled and the rest sticks out: 1600 × 900 in 400 × 400
// becomes about 711 × 400, starting 155.6 left of the box. Whoever draws it has to clip to the
// box.
Rect cover_rect(float source_width, float source_height, const Rect& box) {
  if (!(source_width > 0 && source_height > 0) || box.width <= 0 || box.height <= 0) return {box.x, box.y, 0, 0};
  const float scale = std::max(box.width / source_width, box.height / source_height);
  const float width = source_width * scale;
  const float height = source_height * scale;
  return {box.x + (box.width - width) / 2, box.y + (box.height - height) / 2, width, height};
}

}  // namespace kest::meeting
