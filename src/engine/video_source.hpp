#pragma once
// Video sources and sinks: a source hands each frame to the sinks added to it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/video_frame.hpp"

namespace kest::engine {

struct VideoSinkWants {
  bool rotation_applied = false;
  int max_pixel_count = 0x7FFFFFFF;
  std::optional<int> target_pixel_count;
  int max_framerate_fps = 0x7FFFFFFF;
};

template <typename Frame>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void on_frame(const Frame& frame) = 0;
  virtual void on_discarded_frame() {}
};

using VideoSink = VideoSinkInterface<VideoFrame>;

class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;
  // A sink added twice is updated, not added again. The sink must stay alive
  // until it is removed.
  virtual void add_or_update_sink(VideoSink* sink, const VideoSinkWants& wants) = 0;
  virtual void remove_sink(VideoSink* sink) = 0;
  virtual void request_refresh_frame() {}
};

// Hands every frame to its sinks; safe to use from several threads.
class VideoBroadcaster : public VideoSourceInterface, public VideoSink {
 public:
  void add_or_update_sink(VideoSink* sink, const VideoSinkWants& wants) override;
  void remove_sink(VideoSink* sink) override;
  void on_frame(const VideoFrame& frame) override;
  void on_discarded_frame() override;
  bool has_sinks() const;

 private:
  struct Entry {
    VideoSink* sink;
    VideoSinkWants wants;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> sinks_;
};

enum class SourceState { Initializing, Live, Ended, Muted };

// A video source that the program pushes frames into (camera, screen, film,
// or the decoder of a received track).
class VideoTrackSource : public VideoSourceInterface {
 public:
  explicit VideoTrackSource(bool is_screencast = false) : is_screencast_(is_screencast) {}

  void on_frame(const VideoFrame& frame) { broadcaster_.on_frame(frame); }
  void add_or_update_sink(VideoSink* sink, const VideoSinkWants& wants) override {
    broadcaster_.add_or_update_sink(sink, wants);
  }
  void remove_sink(VideoSink* sink) override { broadcaster_.remove_sink(sink); }

  bool is_screencast() const { return is_screencast_; }
  SourceState state() const { return state_; }
  void set_state(SourceState state) { state_ = state; }

 private:
  bool is_screencast_;
  std::atomic<SourceState> state_{SourceState::Live};
  VideoBroadcaster broadcaster_;
};

}  // namespace kest::engine
