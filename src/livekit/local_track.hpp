#pragma once
// The user's tracks, before and after publishing: a name for the session and
// the engine track that carries the media. The engine track's id is the
// track's client id (cid), by which the server matches the media to the
// publish request.

#include <string>
#include <variant>

#include "rtc/media_stream_track.hpp"
#include "rtc/video_source.hpp"

namespace kest::livekit {

class LocalAudioTrack {
 public:
  LocalAudioTrack(std::string name, rtc::RtcAudioTrack track) : name_(std::move(name)), track_(std::move(track)) {}
  const std::string& name() const { return name_; }
  std::string cid() const { return track_.id(); }
  const rtc::RtcAudioTrack& rtc_track() const { return track_; }

 private:
  std::string name_;
  rtc::RtcAudioTrack track_;
};

class LocalVideoTrack {
 public:
  LocalVideoTrack(std::string name, rtc::RtcVideoTrack track) : name_(std::move(name)), track_(std::move(track)) {}
  const std::string& name() const { return name_; }
  std::string cid() const { return track_.id(); }
  const rtc::RtcVideoTrack& rtc_track() const { return track_; }

 private:
  std::string name_;
  rtc::RtcVideoTrack track_;
};

using LocalTrack = std::variant<LocalAudioTrack, LocalVideoTrack>;

// A fresh client id for a new track: "TR_" and random letters.
std::string new_track_cid();

// A track of the pictures pushed into `source`, named `name` in the session.
LocalVideoTrack create_video_track(std::string name, const rtc::NativeVideoSource& source);

}  // namespace kest::livekit
