/*
 * Registers video sinks with engine tracks, sets audio volume and wraps a stream's tracks. The
 * engine gets sinks by raw pointer, so a VideoTrack's own list keeps them alive between add and
 * remove.
 */
#include "rtc/bridge/media_stream.hpp"

#include <algorithm>

#include "rtc/bridge/rtc_runtime.hpp"

namespace kest::rtc::bridge {

namespace {

// The cast is unchecked: it relies on the runtime returning the wrapper class that fits the kind
// asked for.
template <typename Track>
std::vector<std::shared_ptr<Track>> tracks_of(RtcRuntime& runtime, const engine::MediaStream& stream,
                                              engine::MediaType kind) {
  std::vector<std::shared_ptr<Track>> out;
  for (auto& track : stream.tracks_of(kind))
    out.push_back(std::static_pointer_cast<Track>(runtime.get_or_create_media_stream_track(std::move(track))));
  return out;
}

}  // namespace

VideoTrack::~VideoTrack() {
  // sinks_ is released only after this body, so the engine loses its raw pointers while the sinks
  // still live.
  if (auto track = engine_video_track()) {
    for (const auto& sink : sinks_) track->remove_sink(sink.get());
  }
}

void VideoTrack::add_sink(const std::shared_ptr<NativeVideoSink>& sink) {
  std::lock_guard lock(mutex_);
  if (auto track = engine_video_track()) track->add_or_update_sink(sink.get(), engine::VideoSinkWants{});
  sinks_.push_back(sink);
}

void VideoTrack::remove_sink(const std::shared_ptr<NativeVideoSink>& sink) {
  std::lock_guard lock(mutex_);
  if (auto track = engine_video_track()) track->remove_sink(sink.get());
  // Drops every entry for the sink, also when it was added twice.
  std::erase(sinks_, sink);
}

void AudioTrack::set_volume(double volume) {
  auto track = engine_audio_track();
  auto source = track ? track->source() : nullptr;
  if (!source) return;
  const double clamped = std::clamp(volume, 0.0, 10.0);
  // Capturing by reference works because the call waits for the lambda.
  runtime()->signaling_thread()->blocking_call([&] { source->set_volume(clamped); });
}

std::vector<std::shared_ptr<AudioTrack>> MediaStream::audio_tracks() const {
  return tracks_of<AudioTrack>(*runtime_, *stream_, engine::MediaType::Audio);
}

std::vector<std::shared_ptr<VideoTrack>> MediaStream::video_tracks() const {
  return tracks_of<VideoTrack>(*runtime_, *stream_, engine::MediaType::Video);
}

}  // namespace kest::rtc::bridge
