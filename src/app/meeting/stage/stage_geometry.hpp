#pragma once
// Where the stage puts its tiles, in logical pixels held as single-precision
// floats and computed in the order the layouts define (so that results match
// to the last bit), without Qt. The stage frame has 12 px of padding; every
// rectangle here is measured from the frame's top-left corner.

#include <cstddef>
#include <optional>
#include <vector>

namespace kest::meeting {

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Rect&) const = default;
};

inline constexpr float stage_padding = 12;
inline constexpr float tile_gap = 8;

// Height of a 16:9 tile of width `width`.
inline float tile_height(float width) { return width * 9 * 0.0625f; }

// The gallery page shown: stored page pulled back to the last page, and the
// slice [first, first + count) of the visible list it holds.
struct GalleryPage {
  std::size_t page = 0;
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t page_count = 1;  // at least 1
};
GalleryPage gallery_page(std::size_t visible, std::size_t page_size, std::size_t stored_page);

// The column count and tile size that make `tiles` tiles largest in W × H.
struct GridFit {
  std::size_t columns = 1;
  float width = 0;
  float height = 0;
};
GridFit grid_fit(std::size_t tiles, float inner_width, float inner_height);

// The `tiles` rectangles of one gallery page: rows of the fitted column count,
// the rows centred vertically and each row centred horizontally.
std::vector<Rect> gallery_tiles(std::size_t tiles, float inner_width, float inner_height);

// Speaker layout: the strip of others on top and the featured tile below.
struct SpeakerGeometry {
  std::vector<Rect> strip;  // the others that fit, in order
  std::optional<Rect> main;
};
SpeakerGeometry speaker_tiles(std::size_t others, bool featured, float inner_width, float inner_height);
// How many strip tiles fit across W.
std::size_t strip_capacity(float inner_width);

// Screen-share layout: the screen on the left, the camera column on the right
// when the inner width passes 900.
struct ShareGeometry {
  Rect screen;
  std::vector<Rect> column;
};
ShareGeometry share_tiles(std::size_t visible, float inner_width, float inner_height);
inline constexpr float share_column_width = 220;
inline constexpr float share_column_min_inner_width = 900;

// The gallery's page buttons for the stored page (not the shown one).
struct PageButtons {
  std::optional<Rect> prev;
  std::optional<Rect> next;
};
PageButtons page_buttons(std::size_t visible, std::size_t page_size, std::size_t stored_page, float stage_width,
                         float stage_height);

// The theater's bands inside W × H: picture area, film bar (with a sharer)
// and the presenter strip.
struct TheaterGeometry {
  Rect area;                    // the picture (height A, which may be negative)
  std::optional<Rect> film_bar; // 44 px under the picture
  std::vector<Rect> presenters; // 84 px high tiles, centred, not limited by the width
  bool operator==(const TheaterGeometry&) const = default;
};
inline constexpr float film_bar_height = 44;
inline constexpr float presenter_tile_height = 84;
TheaterGeometry theater_geometry(std::size_t presenters, bool sharer, float inner_width, float inner_height);

// `source` scaled to fit inside or to cover `box`, aspect ratio kept, centred.
Rect fit_rect(float source_width, float source_height, const Rect& box);
Rect cover_rect(float source_width, float source_height, const Rect& box);

}  // namespace kest::meeting
