#pragma once
// The user's tracks, before and after publishing: a name for the session and
// the engine track that carries the media. The engine track's id is the
// track's client id (cid), by which the server matches the media to the
// publish request.

#include <memory>
#include <string>
#include <variant>

#include "rtc/media_stream_track.hpp"
#include "rtc/video_source.hpp"

namespace kest::livekit {

// Told when the track starts or stops sending; its end is the end of the
// track's last copy. The microphone records only while one of its tracks
// sends. Called on whatever thread mutes the track: it must not wait.
class SendingObserver {
 public:
  virtual ~SendingObserver() = default;
  virtual void sending_changed(bool sending) = 0;
};

class LocalAudioTrack {
 public:
  LocalAudioTrack(std::string name, rtc::RtcAudioTrack track, std::shared_ptr<SendingObserver> observer = nullptr)
      : name_(std::move(name)), track_(std::move(track)), observer_(std::move(observer)) {}
  const std::string& name() const { return name_; }
  std::string cid() const { return track_.id(); }
  const rtc::RtcAudioTrack& rtc_track() const { return track_; }
  // A track that does not send carries silence.
  void set_sending(bool sending) const;

 private:
  std::string name_;
  rtc::RtcAudioTrack track_;
  std::shared_ptr<SendingObserver> observer_;  // shared by the copies
};

class LocalVideoTrack {
 public:
  LocalVideoTrack(std::string name, rtc::RtcVideoTrack track) : name_(std::move(name)), track_(std::move(track)) {}
  const std::string& name() const { return name_; }
  std::string cid() const { return track_.id(); }
  const rtc::RtcVideoTrack& rtc_track() const { return track_; }
  // A track that does not send carries black pictures.
  void set_sending(bool sending) const { track_.set_enabled(sending); }

 private:
  std::string name_;
  rtc::RtcVideoTrack track_;
};

using LocalTrack = std::variant<LocalAudioTrack, LocalVideoTrack>;

// The user's mute: a muted track stays published and sends nothing.
void set_sending(const LocalTrack& track, bool sending);

// A fresh client id for a new track: "TR_" and random letters.
std::string new_track_cid();

// A track of the pictures pushed into `source`, named `name` in the session.
LocalVideoTrack create_video_track(std::string name, const rtc::NativeVideoSource& source);

}  // namespace kest::livekit
