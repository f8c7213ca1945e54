#pragma once
// Typed tracks and media streams: an audio track, a video track (with the
// slot for its packet-trailer handler), a track of either kind, and a stream
// that groups tracks under one id. All are shared handles that may be used
// from any thread; each call goes straight to the engine track.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/bridge/media_stream.hpp"
#include "rtc/packet_trailer.hpp"

namespace kest::rtc {

enum class TrackState : std::int32_t { Live = 0, Ended = 1 };
enum class MediaType : std::int32_t { Audio = 0, Video = 1 };

class RtcAudioTrack {
 public:
  explicit RtcAudioTrack(std::shared_ptr<bridge::AudioTrack> handle) : handle_(std::move(handle)) {}

  std::string id() const;
  bool enabled() const;
  // The engine's answer; asked even when the value is already the track's.
  bool set_enabled(bool enabled) const;
  TrackState state() const;
  // The playback volume of a received track: clamped to 0..10, 1 unchanged,
  // 0 silent. Waits while the engine applies it.
  void set_volume(double volume) const;

  const std::shared_ptr<bridge::AudioTrack>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::AudioTrack> handle_;
};

class RtcVideoTrack {
 public:
  // A new typed track starts with an empty packet-trailer slot.
  explicit RtcVideoTrack(std::shared_ptr<bridge::VideoTrack> handle);

  std::string id() const;
  bool enabled() const;
  bool set_enabled(bool enabled) const;
  TrackState state() const;

  // The slot shared by the copies of this typed track: the LiveKit client
  // puts a remote track's receiver handler there; a video stream made from
  // the track takes the handler that is in it at that moment.
  std::optional<PacketTrailerHandler> packet_trailer_handler() const;
  void set_packet_trailer_handler(std::optional<PacketTrailerHandler> handler) const;

  const std::shared_ptr<bridge::VideoTrack>& handle() const { return handle_; }

 private:
  struct TrailerSlot {
    std::mutex mutex;
    std::optional<PacketTrailerHandler> handler;  // guarded by mutex
  };

  std::shared_ptr<bridge::VideoTrack> handle_;
  std::shared_ptr<TrailerSlot> trailer_slot_;
};

// A track of either kind.
class MediaStreamTrack {
 public:
  MediaStreamTrack(RtcAudioTrack track) : track_(std::move(track)) {}
  MediaStreamTrack(RtcVideoTrack track) : track_(std::move(track)) {}

  // Types a bridge track by its engine kind: "audio" or "video", any other
  // kind stops the process with "unknown track kind".
  static MediaStreamTrack from_bridge(const std::shared_ptr<bridge::MediaStreamTrack>& track);

  MediaType kind() const { return is_audio() ? MediaType::Audio : MediaType::Video; }
  bool is_audio() const { return std::holds_alternative<RtcAudioTrack>(track_); }
  // Only for a track of that kind.
  const RtcAudioTrack& audio() const { return std::get<RtcAudioTrack>(track_); }
  const RtcVideoTrack& video() const { return std::get<RtcVideoTrack>(track_); }

  std::string id() const;
  bool enabled() const;
  bool set_enabled(bool enabled) const;
  TrackState state() const;

  // The bridge track, as the peer connection's operations take it.
  std::shared_ptr<bridge::MediaStreamTrack> handle() const;

 private:
  std::variant<RtcAudioTrack, RtcVideoTrack> track_;
};

class MediaStream {
 public:
  explicit MediaStream(std::shared_ptr<bridge::MediaStream> handle) : handle_(std::move(handle)) {}

  std::string id() const;
  std::vector<RtcAudioTrack> audio_tracks() const;
  // Each with an empty packet-trailer slot.
  std::vector<RtcVideoTrack> video_tracks() const;

 private:
  std::shared_ptr<bridge::MediaStream> handle_;
};

// Diagnostic texts for log lines.
std::string to_string(TrackState state);
std::string to_string(const RtcAudioTrack& track);
std::string to_string(const RtcVideoTrack& track);
std::string to_string(const MediaStream& stream);

}  // namespace kest::rtc
