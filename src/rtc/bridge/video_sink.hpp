#pragma once
// The engine sink that hands a track's decoded pictures to the typed side.
// The engine calls it on its delivering thread; the typed side's handler
// object is owned by the sink and released with it.

#include <memory>
#include <optional>

#include "engine/video_frame.hpp"
#include "engine/video_source.hpp"

namespace kest::rtc::bridge {

struct VideoTrackSourceConstraints {
  std::optional<double> min_fps;
  std::optional<double> max_fps;
};

// The typed side's receiver of a track's frames. The frame is lent for the
// call; its pixels are reference-counted and may be kept.
class VideoSinkWrapper {
 public:
  virtual ~VideoSinkWrapper() = default;
  virtual void on_frame(const engine::VideoFrame& frame) = 0;
  virtual void on_discarded_frame() = 0;
  virtual void on_constraints_changed(VideoTrackSourceConstraints constraints) = 0;
};

class NativeVideoSink final : public engine::VideoSink {
 public:
  static constexpr const char* type_name = "NativeVideoSink";

  explicit NativeVideoSink(std::unique_ptr<VideoSinkWrapper> wrapper) : wrapper_(std::move(wrapper)) {}

  void on_frame(const engine::VideoFrame& frame) override { wrapper_->on_frame(frame); }
  void on_discarded_frame() override { wrapper_->on_discarded_frame(); }

 private:
  std::unique_ptr<VideoSinkWrapper> wrapper_;
};

}  // namespace kest::rtc::bridge
