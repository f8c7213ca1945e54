#pragma once
// One stage layout: which of the four layouts is drawn, which participant goes
// in which tile, where the screen, the theater's bands and the page buttons
// go, and the video plan that follows from it. Pure: the stage painter draws
// this and the plan is read off it, so the two always agree on the tiles.

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/meeting/stage/selection.hpp"
#include "app/meeting/stage/stage_geometry.hpp"

namespace kest::meeting {

enum class StageKind { Theater, Share, Speaker, Gallery };

// What the layout reads of the meeting besides the participants.
struct StageChoices {
  float width = 0;  // the stage's outer size
  float height = 0;
  bool theater = false;
  bool speaker_view = false;
  std::size_t gallery_size = 25;
  std::size_t gallery_page = 0;  // as stored
};

template <class Participant>
struct PlacedTile {
  const Participant* participant = nullptr;
  Rect rect;
  bool operator==(const PlacedTile&) const = default;
};

template <class Participant>
struct StageLayout {
  StageKind kind = StageKind::Gallery;
  float inner_width = 0;
  float inner_height = 0;
  // Every tile drawn, in painting order: the gallery page, the speaker strip
  // then the featured tile, the share's camera column, the theater presenters.
  std::vector<PlacedTile<Participant>> tiles;
  const Participant* featured = nullptr;  // speaker layout's large tile
  const Participant* sharer = nullptr;    // share and theater
  Rect screen;                            // share layout
  TheaterGeometry theater;                // theater layout
  PageButtons pages;                      // gallery only
};

// The visible, featured and presenter lists come from the meeting state's
// selections (the presenters only matter in the theater).
template <class Participant>
StageLayout<Participant> lay_out_stage(const StageChoices& choices, std::span<const Participant> participants,
                                       const std::vector<const Participant*>& visible, const Participant* featured,
                                       const std::vector<const Participant*>& presenters) {
  StageLayout<Participant> out;
  out.inner_width = choices.width - 2 * stage_padding;
  out.inner_height = choices.height - 2 * stage_padding;
  const float w = out.inner_width;
  const float h = out.inner_height;
  out.sharer = first_sharer(participants);
  if (choices.theater) {
    out.kind = StageKind::Theater;
    out.theater = theater_geometry(presenters.size(), out.sharer != nullptr, w, h);
    for (std::size_t i = 0; i < presenters.size(); ++i) out.tiles.push_back({presenters[i], out.theater.presenters[i]});
  } else if (out.sharer) {
    out.kind = StageKind::Share;
    const ShareGeometry share = share_tiles(visible.size(), w, h);
    out.screen = share.screen;
    for (std::size_t i = 0; i < share.column.size(); ++i) out.tiles.push_back({visible[i], share.column[i]});
  } else if (choices.speaker_view) {
    out.kind = StageKind::Speaker;
    out.featured = featured;
    std::vector<const Participant*> others;
    others.reserve(visible.size());
    for (const Participant* p : visible)
      if (!featured || p->identity != featured->identity) others.push_back(p);
    const SpeakerGeometry speaker = speaker_tiles(others.size(), featured != nullptr, w, h);
    for (std::size_t i = 0; i < speaker.strip.size(); ++i) out.tiles.push_back({others[i], speaker.strip[i]});
    if (speaker.main) out.tiles.push_back({featured, *speaker.main});
  } else {
    out.kind = StageKind::Gallery;
    const GalleryPage page = gallery_page(visible.size(), choices.gallery_size, choices.gallery_page);
    const std::vector<Rect> rects = gallery_tiles(page.count, w, h);
    out.tiles.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) out.tiles.push_back({visible[page.first + i], rects[i]});
    out.pages = page_buttons(visible.size(), choices.gallery_size, choices.gallery_page, choices.width,
                             choices.height);
  }
  return out;
}

// The remote camera videos to receive: identity → high quality. Exactly the
// tiles the layout shows; high quality for the featured person of the speaker
// layout and for a gallery page of at most four tiles.
using VideoPlan = std::map<std::string, bool>;

template <class Participant>
VideoPlan video_plan(const StageLayout<Participant>& layout) {
  VideoPlan plan;
  const bool whole_page_high = layout.kind == StageKind::Gallery && layout.tiles.size() <= 4;
  for (const PlacedTile<Participant>& tile : layout.tiles) {
    const bool high = whole_page_high || (layout.kind == StageKind::Speaker && tile.participant == layout.featured);
    plan[tile.participant->identity] = plan[tile.participant->identity] || high;
  }
  return plan;
}

// The screen shares to receive: the one the share or theater layout shows,
// unless it is the user's own.
template <class Participant>
std::set<std::string> share_plan(const StageLayout<Participant>& layout) {
  if (!layout.sharer || layout.sharer->is_me) return {};
  return {layout.sharer->identity};
}

}  // namespace kest::meeting
