#pragma once
// The handle of one joined call as the meeting view holds it, and the join
// that makes one. The product's call is the engine's (call::join); tests of
// the meeting view drive a scripted one through the same interface.
//
// Threads: the reads, request_videos, request_shares, video_feed, set_quality and
// set_playback_volume are called on the UI thread and return at once; the
// awaitable operations run as tasks on the I/O runtime. Any of them may run
// at the same time on one call.
//
// GCC 12 destroys a braced temporary inside a co_await expression twice
// (co_await call->send_data("reaction", Json{...}, false) frees the value
// twice): build the awaitable first, then co_await std::move(it).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "call/call_event.hpp"
#include "call/event_channel.hpp"
#include "call/video_feed.hpp"

namespace kest::call {

class Camera;
class Film;

// The LiveKit protocol's track sources, as far as the call tells them apart.
enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };

enum class ConnectionQuality { Excellent, Good, Poor, Lost };

// Picture quality of received video: the LiveKit client's three levels.
enum class Quality : std::uint8_t { Low = 0, Medium = 1, High = 2 };

struct PublicationView {
  std::string sid;
  std::string name;
  TrackSource source = TrackSource::Unknown;
  bool video = false;  // a picture, whatever its source
  bool muted = false;
  std::uint32_t width = 0;  // 0 for sound, and for video the server gave no size for
  std::uint32_t height = 0;
};

struct ParticipantView {
  std::string identity;
  std::string name;
  std::map<std::string, std::string> attributes;
  ConnectionQuality quality = ConnectionQuality::Good;
  std::int64_t joined_at_ms = 0;  // as the media server reported it; 0 for the user
  std::vector<PublicationView> publications;
};

// One of the user's own published tracks.
struct LocalTrackView {
  std::string sid;
  bool muted = false;
};

// The camera the user publishes.
struct CameraView {
  std::string device_id;                      // the camera it was started with
  std::shared_ptr<std::atomic<bool>> mirror;  // read by the capture for every preview picture
  LocalTrackView track;
};

// The film the user plays into the call.
struct FilmView {
  std::shared_ptr<Film> film;
  std::shared_ptr<VideoFeed> picture;  // what the presenter's own window draws
};

// The computer's audio as the call opened it.
class PlatformAudio {
 public:
  enum class Effect { NoiseSuppression, EchoCancellation, GainControl };

  enum class Direction { Playout, Recording };
  // One device as the sound system names it: its id ("index:" and its
  // position when it has none) and its display name.
  struct Device {
    std::string id;
    std::string name;
    bool operator==(const Device&) const = default;
  };

  virtual ~PlatformAudio() = default;
  // The devices listed now, each read by position; a position whose device
  // went away in between gives none. Synchronous, on the calling thread.
  virtual std::int16_t device_count(Direction direction) const = 0;
  virtual std::optional<Device> device_at(Direction direction, std::uint16_t index) const = 0;
  // Synchronous, on the calling thread; the error's text is for the user.
  virtual std::expected<void, std::string> select_playout_device(const std::string& id) = 0;
  virtual std::expected<void, std::string> select_recording_device(const std::string& id) = 0;
  virtual bool effect_available(Effect effect) const = 0;
  // False when the device refused the setting.
  virtual bool enable_effect(Effect effect, bool on) = 0;
  // `handler` learns when the sound system goes away (false) and when it is
  // back (true), on a thread of the audio's own, until the answer is
  // dropped. By default a sound system that never goes away: no watch.
  virtual std::shared_ptr<void> watch_sound_system(std::function<void(bool available)> handler) {
    (void)handler;
    return nullptr;
  }
};

// The identities whose cameras the stage shows, each with whether it is
// shown large (received in high quality).
using WantedVideos = std::map<std::string, bool>;

class Call {
 public:
  template <typename T>
  using Task = boost::asio::awaitable<T>;
  // Nothing, or a text for the user.
  using Outcome = std::expected<void, std::string>;

  virtual ~Call() = default;

  // ---- reads (UI thread; each a snapshot taken under one lock) ----
  virtual ParticipantView local_participant() const = 0;
  virtual std::vector<ParticipantView> remote_participants() const = 0;
  // None until the microphone was first switched on.
  virtual std::optional<LocalTrackView> microphone() const = 0;
  virtual std::optional<CameraView> camera() const = 0;
  virtual bool screen_sharing() const = 0;
  virtual std::optional<FilmView> film() const = 0;
  // Null when the computer's audio couldn't be opened at join.
  virtual std::shared_ptr<PlatformAudio> platform_audio() const = 0;
  // Identities of the active speakers, in the media server's order.
  virtual std::vector<std::string> speakers() const = 0;
  virtual Quality quality() const = 0;
  // The local camera preview given to the join.
  virtual std::shared_ptr<VideoFeed> preview() const = 0;
  // The picture of a received video by its track SID; null when the call
  // reads no such track.
  virtual std::shared_ptr<VideoFeed> video_feed(const std::string& track_sid) const = 0;

  // ---- immediate operations (UI thread) ----
  // Receives exactly the cameras of `wanted`.
  virtual void request_videos(const WantedVideos& wanted) = 0;
  // Receives the screen shares of `sharers` (identities) and no other video
  // that is not a camera: what the stage does not show is not decoded.
  virtual void request_shares(const std::set<std::string>& sharers) = 0;
  // Stored, and applied to received screen shares.
  virtual void set_quality(Quality level) = 0;
  // How loud shared films play here, 0 to 1.
  virtual void set_playback_volume(float volume) = 0;

  // ---- operations on the I/O runtime ----
  virtual Task<Outcome> set_microphone(bool on) = 0;
  // Takes the running camera over; it stops when the publish fails.
  virtual Task<Outcome> publish_camera(std::unique_ptr<Camera> camera) = 0;
  virtual Task<void> unpublish_camera() = 0;
  // Stops a film first; 60 pictures a second with theater, else 15.
  virtual Task<Outcome> share_screen(bool theater) = 0;
  // True when a share was running.
  virtual Task<bool> stop_screen_share() = 0;
  // Stops a screen share and an earlier film first.
  virtual Task<Outcome> share_film(std::filesystem::path path) = 0;
  virtual Task<void> stop_film() = 0;
  // Compact JSON to every participant; the outcome is not reported.
  virtual Task<void> send_data(std::string topic, Json value, bool reliable) = 0;
  // Stops what the user shares and closes the media session; never fails.
  virtual Task<void> leave() = 0;
};

// A joined call and the receiving end of its events, whose first event is
// always MetaChanged.
struct Joined {
  std::shared_ptr<Call> call;
  EventReceiver events;
};

using JoinOutcome = std::expected<Joined, std::string>;

// Joins the media session at `url` (ws:// or wss://) with the access token of
// the Kest server's entry; `preview` is the meeting view's feed of the local
// camera. An unreachable server gives "Couldn't reach the meeting's media
// server (…).". Runs on the I/O runtime.
boost::asio::awaitable<JoinOutcome> join(std::string url, std::string token, std::shared_ptr<VideoFeed> preview);

// What the meeting view joins with: call::join in the program, a scripted
// call in its tests.
using Joiner =
    std::function<boost::asio::awaitable<JoinOutcome>(std::string url, std::string token, std::shared_ptr<VideoFeed>)>;

}  // namespace kest::call
