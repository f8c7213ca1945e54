#pragma once
// Bridge tracks and streams: each holds its runtime and one engine object.
// A track wrapper is unique per engine track and runtime (RtcRuntime hands
// them out); stream wrappers are made anew for each event.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/audio_track.hpp"
#include "engine/media_stream.hpp"
#include "rtc/bridge/video_sink.hpp"

namespace kest::rtc::bridge {

class RtcRuntime;

class MediaStreamTrack {
 public:
  static constexpr const char* type_name = "MediaStreamTrack";

  MediaStreamTrack(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<engine::MediaStreamTrack> track)
      : runtime_(std::move(runtime)), track_(std::move(track)) {}
  virtual ~MediaStreamTrack() = default;

  std::string kind() const { return track_->kind(); }
  std::string id() const { return track_->id(); }
  bool enabled() const { return track_->enabled(); }
  bool set_enabled(bool enabled) { return track_->set_enabled(enabled); }
  // 0 live, 1 ended.
  std::int32_t state() const { return track_->state() == engine::TrackState::Live ? 0 : 1; }

  const std::shared_ptr<engine::MediaStreamTrack>& engine_track() const { return track_; }
  const std::shared_ptr<RtcRuntime>& runtime() const { return runtime_; }

 private:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<engine::MediaStreamTrack> track_;
};

class VideoTrack final : public MediaStreamTrack {
 public:
  static constexpr const char* type_name = "VideoTrack";
  using MediaStreamTrack::MediaStreamTrack;
  // Sinks still registered are removed from the engine track first.
  ~VideoTrack() override;

  // The engine track of kind "video"; null for a wrapper made around another kind.
  std::shared_ptr<engine::VideoTrack> engine_video_track() const {
    return std::dynamic_pointer_cast<engine::VideoTrack>(engine_track());
  }

  // The track keeps a registered sink alive until it is removed. Removing
  // waits for a frame the sink is being given.
  void add_sink(const std::shared_ptr<NativeVideoSink>& sink);
  void remove_sink(const std::shared_ptr<NativeVideoSink>& sink);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<NativeVideoSink>> sinks_;  // guarded by mutex_
};

class AudioTrack final : public MediaStreamTrack {
 public:
  static constexpr const char* type_name = "AudioTrack";
  using MediaStreamTrack::MediaStreamTrack;

  std::shared_ptr<engine::AudioTrack> engine_audio_track() const {
    return std::dynamic_pointer_cast<engine::AudioTrack>(engine_track());
  }
  // The volume of the source behind the track, clamped to 0..10 (1 leaves the
  // sound unchanged), set on the signaling thread while the caller waits; a
  // track without a source is left alone.
  void set_volume(double volume);
};

class MediaStream {
 public:
  static constexpr const char* type_name = "MediaStream";

  MediaStream(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<engine::MediaStream> stream)
      : runtime_(std::move(runtime)), stream_(std::move(stream)) {}

  std::string id() const { return stream_->id(); }
  std::vector<std::shared_ptr<AudioTrack>> audio_tracks() const;
  std::vector<std::shared_ptr<VideoTrack>> video_tracks() const;

 private:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<engine::MediaStream> stream_;
};

}  // namespace kest::rtc::bridge
