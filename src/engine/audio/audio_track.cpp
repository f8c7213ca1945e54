/*
 * Passes each block to the listed sinks in the order they were added, as 16-bit samples on the
 * caller's thread; adding a sink twice has no effect, so none hears a block twice.
 */
#include "engine/audio/audio_track.hpp"

#include <algorithm>

namespace kest::engine {

void AudioBroadcaster::add_sink(AudioTrackSinkInterface* sink) {
  std::lock_guard lock(mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void AudioBroadcaster::remove_sink(AudioTrackSinkInterface* sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void AudioBroadcaster::on_data(const int16_t* samples, int sample_rate, std::size_t channels, std::size_t frames) {
  std::lock_guard lock(mutex_);
  for (auto* sink : sinks_) sink->on_data(samples, 16, sample_rate, channels, frames);
}

}  // namespace kest::engine
