#pragma once
// A subscribed remote track: what the subscriber connection receives for one
// publication, with the engine track that carries it.

#include <string>
#include <variant>

#include "rtc/media_stream_track.hpp"

namespace kest::livekit {

class RemoteVideoTrack {
 public:
  RemoteVideoTrack(std::string sid, rtc::RtcVideoTrack track) : sid_(std::move(sid)), track_(std::move(track)) {}
  const std::string& sid() const { return sid_; }
  // Frames are read from it with a video stream of the typed wrapper.
  const rtc::RtcVideoTrack& rtc_track() const { return track_; }

 private:
  std::string sid_;
  rtc::RtcVideoTrack track_;
};

class RemoteAudioTrack {
 public:
  RemoteAudioTrack(std::string sid, rtc::RtcAudioTrack track) : sid_(std::move(sid)), track_(std::move(track)) {}
  const std::string& sid() const { return sid_; }
  // Its sound plays through the playout mixer by itself.
  const rtc::RtcAudioTrack& rtc_track() const { return track_; }
  // How loud it plays here: 1 as received, 0 silent; kept within 0..10.
  void set_volume(double volume) const { track_.set_volume(volume); }

 private:
  std::string sid_;
  rtc::RtcAudioTrack track_;
};

using RemoteTrack = std::variant<RemoteVideoTrack, RemoteAudioTrack>;

}  // namespace kest::livekit
