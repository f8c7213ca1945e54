#pragma once
// The newest picture of one video (a remote camera or screen, the local
// camera preview, a film), already scaled and converted for drawing. One
// producer writes it on its own thread; the meeting window reads it on the UI
// thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

class VideoFeed final : public PreviewSink {
 public:
  VideoFeed() = default;
  VideoFeed(const VideoFeed&) = delete;
  VideoFeed& operator=(const VideoFeed&) = delete;

  // The newest picture, or null until the first one. A picture never
  // changes once stored; the next one replaces it whole, so a reader keeps
  // what it took without holding the lock.
  std::shared_ptr<const Picture> picture() const;
  // Pictures stored so far. A reader that sees a new count and then takes
  // the picture finds that picture or a newer one.
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

  // Stores `picture` as the newest, then counts it.
  void store(Picture picture);

  // The media sources' preview: frames::scale_to_width into this feed.
  void show(const rtc::I420Buffer& frame, std::uint32_t max_width, bool mirror) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Picture> picture_;
  std::atomic<std::uint64_t> count_{0};
};

namespace frames {

// The height of a `width` x `height` picture scaled to `target` wide, rounded
// down to even and at least 2.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target);

// Scales `frame` down to `target_width` when wider (never up), converts it to
// B,G,R,A with BT.601 limited range, mirrors it left to right when asked, and
// stores it in `feed`. A frame of zero width or height changes nothing. The
// frame is only read.
void scale_to_width(VideoFeed& feed, const rtc::I420Buffer& frame, std::uint32_t target_width, bool mirror);

}  // namespace frames
}  // namespace kest::call
