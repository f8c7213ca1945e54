#pragma once
// The newest picture of one video (a remote camera or screen, the local
// camera preview, a film), already scaled and converted for drawing. One
// producer writes it on its own thread; the meeting window reads it on the UI
// thread and tells it the size it is drawn at, so that the producer makes the
// picture at that size straight from the frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "call/media/media_host.hpp"
#include "rtc/video_frame.hpp"

namespace kest::call {

// Packed B,G,R,A bytes (alpha 255), rows without gaps: 4 x width x height.
struct Picture {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where a picture is drawn: exactly `width` x `height` pixels, either
// covering them (the frame's middle part of that shape, scaled) or the whole
// frame stretched to them (the drawer chose the size from the frame's shape).
struct DrawnSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cover = false;
  bool operator==(const DrawnSize&) const = default;
};

class VideoFeed final : public PreviewSink {
 public:
  VideoFeed();
  VideoFeed(const VideoFeed&) = delete;
  VideoFeed& operator=(const VideoFeed&) = delete;

  // The newest picture, or null until the first one. A picture never
  // changes once stored; the next one replaces it whole, so a reader keeps
  // what it took without holding the lock.
  std::shared_ptr<const Picture> picture() const;
  // Pictures stored so far. A reader that sees a new count and then takes
  // the picture finds that picture or a newer one.
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

  // A picture of `width` x `height` for the producer to fill: the bytes of a
  // picture that no reader holds any more when one is spare (their contents
  // are then the old picture's), else new ones.
  Picture blank(std::uint32_t width, std::uint32_t height);
  // Stores `picture` as the newest, then counts it. Its bytes come back to
  // blank() once every reader has let it go.
  void store(Picture picture);

  // The size the pictures are drawn at, from now on; an empty size forgets
  // it. Any thread.
  void draw_at(DrawnSize size);
  std::optional<DrawnSize> drawn_size() const;

  // The media sources' preview: frames::scale_to_width into this feed.
  void show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) override;

 private:
  struct Spares;

  mutable std::mutex mutex_;
  std::shared_ptr<const Picture> picture_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> drawn_{0};  // width << 32 | height << 1 | cover; 0 for none
  const std::shared_ptr<Spares> spares_;
};

namespace frames {

// The height of a `width` x `height` picture scaled to `target` wide, rounded
// down to even and at least 2.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target);

// The part of a `width` x `height` frame that covers a box of `box`'s shape
// (aspect ratio kept, centred, starting on even pixels), at least 1 x 1.
struct Crop {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Crop&) const = default;
};
Crop cover_crop(std::uint32_t width, std::uint32_t height, const DrawnSize& box);

// Converts `frame` to B,G,R,A with BT.601 limited range and stores it in
// `feed`: at the feed's drawn size when one was told (scaled in I420 first),
// else scaled down to `target_width` when wider (never up). Mirrors it left
// to right when asked. A frame of zero width or height changes nothing. The
// frame is only read.
void scale_to_width(VideoFeed& feed, const rtc::I420Buffer& frame, std::uint32_t target_width, bool mirror);

}  // namespace frames
}  // namespace kest::call
