#include "engine/video_source.hpp"

#include <algorithm>

namespace kest::engine {

void VideoBroadcaster::add_or_update_sink(VideoSink* sink, const VideoSinkWants& wants) {
  std::lock_guard lock(mutex_);
  for (auto& entry : sinks_) {
    if (entry.sink == sink) {
      entry.wants = wants;
      return;
    }
  }
  sinks_.push_back({sink, wants});
}

void VideoBroadcaster::remove_sink(VideoSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [sink](const Entry& e) { return e.sink == sink; });
}

void VideoBroadcaster::on_frame(const VideoFrame& frame) {
  // Sinks are called under the lock so that a removed sink is never called
  // after remove_sink has returned.
  std::lock_guard lock(mutex_);
  for (const auto& entry : sinks_) entry.sink->on_frame(frame);
}

void VideoBroadcaster::on_discarded_frame() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : sinks_) entry.sink->on_discarded_frame();
}

bool VideoBroadcaster::has_sinks() const {
  std::lock_guard lock(mutex_);
  return !sinks_.empty();
}

}  // namespace kest::engine
