#pragma once
// Reads the pictures of a video track: a sink on the track queues each
// decoded frame (no pixel copy) and one reader takes them in order. With a
// bounded queue the oldest unread frame makes room for a new one; such drops
// are counted, and logged (the first, then every 100th) for a ring of more
// than one: a queue of one is the newest-frame slot of a reader that shows
// pictures, for which a frame replaced before it was read is no fault.
//
// Threads: frames arrive on the engine's delivering thread; next() completes
// on the executor of the task that awaits it. Close or drop the stream from
// any thread except inside the reader's own wait.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "rtc/bridge/media_stream.hpp"
#include "rtc/media_stream_track.hpp"
#include "rtc/video_frame.hpp"

namespace kest::rtc {

class NativeVideoStream {
 public:
  // Queue size: none or 0 keeps every frame, 1 only the newest, n a ring of n.
  // The track's packet-trailer handler at this moment gives the frames their
  // metadata.
  explicit NativeVideoStream(const RtcVideoTrack& track, std::optional<std::size_t> queue_size = std::nullopt);
  ~NativeVideoStream();
  NativeVideoStream(const NativeVideoStream&) = delete;
  NativeVideoStream& operator=(const NativeVideoStream&) = delete;

  // The next frame, waiting while none is queued; none once closed.
  boost::asio::awaitable<std::optional<VideoFrame>> next();
  // The next frame if one is queued, without waiting.
  std::optional<VideoFrame> try_next();
  // Removes the sink; queued frames are dropped and a waiting reader gets none.
  void close();
  std::uint64_t dropped_frames() const;

 private:
  struct Queue;
  class Sink;

  std::shared_ptr<bridge::VideoTrack> track_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<bridge::NativeVideoSink> sink_;
};

}  // namespace kest::rtc
