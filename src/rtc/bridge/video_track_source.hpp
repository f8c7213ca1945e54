#pragma once
// The engine side of a local video source: where the program's pictures
// (camera, screen, film) enter the engine. It aligns capture timestamps to
// the engine's clock, gives each frame a strictly increasing presentation
// timestamp, records packet-trailer metadata under it, stamps pre-encoded
// access units with their sequence, and hands frames to the engine's sinks
// (the senders' encoders). The engine's send branch scales and caps the
// frame rate itself, so nothing is adapted here. Any thread may push; pushes
// are serialised by the source's lock, held while the sinks run.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/video_frame.hpp"
#include "engine/video_source.hpp"

namespace kest::rtc::bridge {

class PacketTrailerHandler;

struct VideoResolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const VideoResolution&) const = default;
};

// The metadata that travels beside a pushed frame; absent values are 0 and empty.
struct FrameMetadataRecord {
  bool present = false;
  std::uint64_t user_timestamp = 0;
  std::uint32_t frame_id = 0;
  std::vector<std::uint8_t> user_data;
};

class VideoTrackSource {
 public:
  static constexpr const char* type_name = "VideoTrackSource";

  // A 0 in either dimension takes the size of the first frame.
  VideoTrackSource(VideoResolution resolution, bool is_screencast);
  VideoTrackSource(const VideoTrackSource&) = delete;
  VideoTrackSource& operator=(const VideoTrackSource&) = delete;

  // True when the frame went to the sinks.
  bool on_captured_frame(const engine::VideoFrame& frame, const FrameMetadataRecord& metadata);
  VideoResolution video_resolution() const;
  void set_packet_trailer_handler(std::shared_ptr<PacketTrailerHandler> handler);

  // What the factory makes a local video track from.
  const std::shared_ptr<engine::VideoTrackSource>& engine_source() const { return engine_; }

 private:
  // Capture time (wall clock) to the engine's monotonic clock: the offset of
  // the first frame, never ahead of now.
  std::int64_t align(std::int64_t capture_us, std::int64_t now_us);

  std::shared_ptr<engine::VideoTrackSource> engine_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> clock_offset_us_;      // guarded by mutex_
  std::int64_t last_presentation_us_ = 0;             // guarded by mutex_
  VideoResolution resolution_;                        // guarded by mutex_
  std::shared_ptr<PacketTrailerHandler> trailer_;     // guarded by mutex_
  std::uint64_t next_encoded_sequence_ = 0;           // guarded by mutex_
};

}  // namespace kest::rtc::bridge
