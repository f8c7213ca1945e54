/*
 * Models media tracks and groups them into streams. A video track keeps no sinks itself: it passes
 * them straight to its shared source, so tracks built on one source register with the same object.
 * A stream shares ownership of its tracks, so removing one does not destroy it while someone else
 * holds it. The track's flags are atomics and the stream's list has a mutex, so both can be used
 * from several threads.
 */
#pragma once
// Tracks and streams. A track has a media kind; video tracks are built here,
// audio tracks subclass MediaStreamTrack with kind "audio".

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rtp_parameters.hpp"
#include "engine/video_source.hpp"

namespace kest::engine {

inline constexpr std::string_view kVideoKind = "video";
inline constexpr std::string_view kAudioKind = "audio";

enum class TrackState { Live, Ended };

class MediaStreamTrack {
 public:
  explicit MediaStreamTrack(std::string id) : id_(std::move(id)) {}
  virtual ~MediaStreamTrack() = default;

  virtual std::string kind() const = 0;
  // Tests for video alone: a subclass whose kind() is anything else counts as Audio, and Data
  // never comes out of here.
  MediaType media_type() const { return kind() == kVideoKind ? MediaType::Video : MediaType::Audio; }
  const std::string& id() const { return id_; }
  bool enabled() const { return enabled_; }
  // A disabled video track sends black frames; an audio track sends silence.
  virtual bool set_enabled(bool enabled) {
    enabled_ = enabled;
    return true;
  }
  TrackState state() const { return state_; }
  // Stores the state and tells nobody; whoever needs to know has to read state().
  void set_state(TrackState state) { state_ = state; }

 private:
  std::string id_;
  std::atomic<bool> enabled_{true};
  std::atomic<TrackState> state_{TrackState::Live};
};

enum class ContentHint { None, Fluid, Detailed, Text };

class VideoTrack final : public MediaStreamTrack, public VideoSourceInterface {
 public:
  // The source must not be null, since the sink calls go through it unchecked.
  VideoTrack(std::string id, std::shared_ptr<VideoTrackSource> source)
      : MediaStreamTrack(std::move(id)), source_(std::move(source)) {}

  std::string kind() const override { return std::string(kVideoKind); }
  const std::shared_ptr<VideoTrackSource>& source() const { return source_; }
  void add_or_update_sink(VideoSink* sink, const VideoSinkWants& wants) override {
    source_->add_or_update_sink(sink, wants);
  }
  void remove_sink(VideoSink* sink) override { source_->remove_sink(sink); }
  ContentHint content_hint() const { return content_hint_; }
  void set_content_hint(ContentHint hint) { content_hint_ = hint; }

 private:
  std::shared_ptr<VideoTrackSource> source_;
  std::atomic<ContentHint> content_hint_{ContentHint::None};
};

class MediaStream {
 public:
  explicit MediaStream(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  void add_track(std::shared_ptr<MediaStreamTrack> track);
  void remove_track(const std::shared_ptr<MediaStreamTrack>& track);
  std::vector<std::shared_ptr<MediaStreamTrack>> tracks() const;
  std::vector<std::shared_ptr<MediaStreamTrack>> tracks_of(MediaType type) const;

 private:
  std::string id_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MediaStreamTrack>> tracks_;
};

}  // namespace kest::engine
