#pragma once
// A local video source: the camera, the screen share and the film push their
// pictures here, and the factory makes local video tracks from it. Copies
// share the source. Any thread may push.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "rtc/bridge/video_track_source.hpp"
#include "rtc/packet_trailer.hpp"
#include "rtc/video_frame.hpp"

namespace kest::rtc {

using VideoResolution = bridge::VideoResolution;

class NativeVideoSource {
 public:
  // With `keep_alive`, a task on that executor pushes a black picture of the
  // resolution every 100 ms until the first frame is captured or the last
  // copy of the source is gone; the resolution must then be at least 1 x 1.
  // A 0 in either dimension takes the size of the first frame.
  NativeVideoSource(VideoResolution resolution, bool is_screencast,
                    std::optional<boost::asio::any_io_executor> keep_alive = std::nullopt);

  // A timestamp of 0 is stamped with the wall clock; the frame's metadata
  // is recorded for the packet trailer. Frames are never refused.
  void capture_frame(const VideoFrame& frame) const;
  VideoResolution video_resolution() const;
  // Used by the LiveKit client when it publishes with a packet trailer.
  void set_packet_trailer_handler(const PacketTrailerHandler& handler) const;

  const std::shared_ptr<bridge::VideoTrackSource>& handle() const { return handle_; }

 private:
  struct State {
    std::atomic<bool> captured{false};
  };

  std::shared_ptr<bridge::VideoTrackSource> handle_;
  std::shared_ptr<State> state_;
};

// Microseconds since 1970 by the wall clock; a clock before 1970 stops the process.
std::int64_t wall_clock_micros();

}  // namespace kest::rtc
