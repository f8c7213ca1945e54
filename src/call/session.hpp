#pragma once
// What the call engine uses of the LiveKit client, kept to the few roles the
// engine needs so that the client itself stays behind one adapter. Handles
// are snapshots: each read answers from the client at the time of the call.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "call/call.hpp"
#include "call/media/publish_caps.hpp"
#include "rtc/video_frame.hpp"

namespace kest::call::session {

template <typename T>
using Task = boost::asio::awaitable<T>;

// The frames of one remote video track, queued at most `capacity` deep.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // None once the track's frames have ended or the stream was closed.
  virtual Task<std::optional<rtc::VideoFrame>> next() = 0;
  // Detaches the stream from its track; a waiting next() ends. Any thread.
  virtual void close() = 0;
};

class RemoteVideoTrack {
 public:
  virtual ~RemoteVideoTrack() = default;
  virtual std::unique_ptr<FrameStream> frames(std::size_t capacity) = 0;
};

class RemoteAudioTrack {
 public:
  virtual ~RemoteAudioTrack() = default;
  // Playout volume; the bridge keeps it within 0..10.
  virtual void set_volume(double volume) = 0;
};

class RemotePublication {
 public:
  virtual ~RemotePublication() = default;
  virtual PublicationView view() const = 0;
  // Requests to the media server; their outcome is not awaited.
  virtual void set_subscribed(bool subscribed) = 0;
  virtual void set_video_quality(Quality quality) = 0;
};

class RemoteParticipant {
 public:
  virtual ~RemoteParticipant() = default;
  virtual ParticipantView view() const = 0;
  virtual std::vector<std::shared_ptr<RemotePublication>> publications() const = 0;
};

// ---- session events, as far as the call tells them apart ----
struct ParticipantJoined {};
struct ParticipantActive {};
struct ParticipantLeft {};
struct Connected {};
struct LocalTrackPublished {};
// One of the user's tracks was withdrawn, by the user or by the media server;
// the SID the call was given for it.
struct LocalTrackUnpublished {
  std::string sid;
};
// One of the user's tracks was muted or unmuted, by the user or by the
// media server (which mutes a track for real: it sends nothing any more).
struct LocalTrackMuted {
  std::string sid;
  bool muted = false;
};
struct LocalTrackOther {};  // another participant subscribed to the user's track, …
struct TrackPublished {};
struct TrackSubscribed {
  std::string sid;
  TrackSource source = TrackSource::Unknown;
  std::string participant;  // identity
  std::shared_ptr<RemotePublication> publication;
  std::variant<std::shared_ptr<RemoteVideoTrack>, std::shared_ptr<RemoteAudioTrack>> track;
};
struct TrackUnsubscribed {
  std::string sid;
};
struct TrackUnpublished {
  std::string sid;
};
struct TrackSubscriptionFailed {};
struct TrackMuted {};
struct TrackUnmuted {};
struct RoomMetadataChanged {
  std::string metadata;
};
struct ParticipantMetadataChanged {};
struct ParticipantNameChanged {};
struct ParticipantAttributesChanged {};
struct ParticipantEncryptionChanged {};
struct ParticipantPermissionsChanged {
  bool is_local = false;
};
struct ActiveSpeakersChanged {
  std::vector<std::string> identities;
};
struct ConnectionQualityChanged {};
struct DataReceived {
  std::string payload;
  std::optional<std::string> topic;
  std::optional<std::string> sender;  // identity; none when the media server stamped none
};
struct Reconnecting {};
struct Reconnected {};
struct Disconnected {
  std::int64_t reason = 0;  // the LiveKit protocol's disconnect reason
};
struct ConnectionStateChanged {};
struct OtherEvent {};  // transcriptions, DTMF, the client's own chat, streams, …

using Event = std::variant<ParticipantJoined, ParticipantActive, ParticipantLeft, Connected, LocalTrackPublished,
                           LocalTrackUnpublished, LocalTrackMuted, LocalTrackOther, TrackPublished, TrackSubscribed, TrackUnsubscribed,
                           TrackUnpublished, TrackSubscriptionFailed, TrackMuted, TrackUnmuted, RoomMetadataChanged,
                           ParticipantMetadataChanged, ParticipantNameChanged, ParticipantAttributesChanged,
                           ParticipantEncryptionChanged, ParticipantPermissionsChanged, ActiveSpeakersChanged,
                           ConnectionQualityChanged, DataReceived, Reconnecting, Reconnected, Disconnected,
                           ConnectionStateChanged, OtherEvent>;

// ---- local tracks ----
struct PublishOptions {
  TrackSource source = TrackSource::Unknown;
  std::optional<VideoCap> video_encoding;
  std::optional<std::uint64_t> audio_max_bitrate;
  bool simulcast = true;
  // Lower layers the server is told of besides the track's own.
  std::vector<SimulcastLayer> simulcast_layers;
  bool dtx = true;
  bool red = true;
  std::string video_codec = "vp8";
  // Keep the frame rate when the encoder must give way; otherwise the
  // client chooses by source kind.
  bool maintain_framerate = false;
};

struct LocalPublication {
  std::string sid;
};

// A local track to publish: the microphone, or video pushed into a sink.
struct MicrophoneTrack {};
struct VideoTrack {
  std::shared_ptr<VideoSink> source;
};
struct SoundTrack {
  std::shared_ptr<SoundSink> source;
};
using LocalTrack = std::variant<MicrophoneTrack, VideoTrack, SoundTrack>;

struct DataPacket {
  std::string payload;
  std::string topic;
  bool reliable = false;
  std::vector<std::string> destinations;  // empty: everyone
};

class Session {
 public:
  virtual ~Session() = default;

  // The next event in the order it happened; none once the session is over.
  virtual Task<std::optional<Event>> next_event() = 0;
  virtual std::string metadata() const = 0;
  virtual ParticipantView local_participant() const = 0;
  virtual std::vector<std::shared_ptr<RemoteParticipant>> remote_participants() const = 0;

  // The error is the client's display text.
  virtual Task<std::expected<LocalPublication, std::string>> publish(LocalTrack track, std::string name,
                                                                     PublishOptions options) = 0;
  virtual void set_muted(const std::string& sid, bool muted) = 0;
  virtual Task<void> unpublish(std::string sid) = 0;
  virtual Task<void> publish_data(DataPacket packet) = 0;
  virtual Task<void> close() = 0;
};

struct ConnectOptions {
  bool auto_subscribe = true;
  bool adaptive_stream = false;
  bool dynacast = true;
  int join_attempts = 3;
};

// The client's way in: the computer's audio, then the session.
class Client {
 public:
  virtual ~Client() = default;
  // Null when the computer's audio couldn't be opened.
  virtual std::shared_ptr<PlatformAudio> open_platform_audio() = 0;
  // The error is the client's display text of the failure.
  virtual Task<std::expected<std::shared_ptr<Session>, std::string>> connect(std::string url, std::string token,
                                                                             ConnectOptions options) = 0;
};

}  // namespace kest::call::session
