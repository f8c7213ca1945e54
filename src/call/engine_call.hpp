#pragma once
// The call engine's Call: one joined media session, what the user publishes
// and what the user receives. Every changing field has a short lock of its
// own, held only to read, swap or store its content, never with another of
// these locks and never across a wait.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "call/call.hpp"
#include "call/media/media_host.hpp"
#include "call/media/screen_capture.hpp"
#include "call/session.hpp"

namespace kest::call {

// The abort handle of a remote video's frame task.
class FrameTask {
 public:
  explicit FrameTask(std::shared_ptr<session::FrameStream> stream) : stream_(std::move(stream)) {}
  // The task ends at its next step without a log line.
  void abort();
  bool aborted() const { return aborted_.load(); }

 private:
  std::atomic<bool> aborted_{false};
  std::shared_ptr<session::FrameStream> stream_;
};

struct RemoteVideo {
  std::shared_ptr<VideoFeed> feed;
  std::shared_ptr<FrameTask> task;
};

// Where the call's own screen and film pictures and sound come from: the
// engine's sources and the system's screen in the program.
struct MediaSources {
  std::shared_ptr<MediaHost> host;
  screen::CapturerFactory screen_capturer;
};

MediaSources engine_media_sources();

class EngineCall final : public Call, public std::enable_shared_from_this<EngineCall> {
 public:
  EngineCall(EventSender events, std::shared_ptr<session::Session> session, std::shared_ptr<PlatformAudio> audio,
             std::shared_ptr<VideoFeed> preview, MediaSources sources);
  ~EngineCall() override;

  // ---- the event pump's side ----
  // The session event as a CallEvent, the call's tables brought up to date
  // first; none when the view has nothing to learn from it.
  std::optional<CallEvent> convert_event(session::Event event);
  // Gives a received film's sound the playback volume and keeps it, so that
  // later volume changes reach it.
  void add_remote_audio(const std::string& sid, std::shared_ptr<session::RemoteAudioTrack> track);
  // False when the meeting view's receiver is gone.
  bool send(CallEvent event);
  // From now on the view learns (SoundAvailable, sent from `executor`) when
  // the computer's sound system goes away and comes back. Once, before the
  // call is shared.
  void watch_sound_system(boost::asio::any_io_executor executor);
  const std::shared_ptr<session::Session>& session() const { return session_; }

  // ---- Call ----
  ParticipantView local_participant() const override;
  std::vector<ParticipantView> remote_participants() const override;
  std::optional<LocalTrackView> microphone() const override;
  std::optional<CameraView> camera() const override;
  bool screen_sharing() const override;
  std::optional<FilmView> film() const override;
  std::shared_ptr<PlatformAudio> platform_audio() const override { return platform_audio_; }
  std::vector<std::string> speakers() const override;
  Quality quality() const override;
  std::shared_ptr<VideoFeed> preview() const override { return preview_; }
  std::shared_ptr<VideoFeed> video_feed(const std::string& track_sid) const override;
  void request_videos(const WantedVideos& wanted) override;
  void request_shares(const std::set<std::string>& sharers) override;
  void set_quality(Quality level) override;
  void set_playback_volume(float volume) override;
  Task<Outcome> set_microphone(bool on) override;
  Task<Outcome> publish_camera(std::unique_ptr<Camera> camera) override;
  Task<void> unpublish_camera() override;
  Task<Outcome> share_screen(bool theater) override;
  Task<bool> stop_screen_share() override;
  Task<Outcome> share_film(std::filesystem::path path) override;
  Task<void> stop_film() override;
  Task<void> send_data(std::string topic, Json value, bool reliable) override;
  Task<void> leave() override;

  // The source that feeds the user's track with this SID.
  enum class Source { None, Microphone, Camera, Screen, Film };
  Source source_of(const std::string& sid) const;

 private:
  struct MicrophoneSlot {
    std::string sid;
    bool muted = false;
  };
  struct CameraShare {
    std::unique_ptr<Camera> camera;
    std::string sid;
  };
  struct ScreenShare {
    std::unique_ptr<ScreenCapture> capture;
    std::string sid;
  };
  // What was last asked of the server for one remote camera.
  struct CameraAsk {
    bool subscribed = false;
    bool high = false;
    bool operator==(const CameraAsk&) const = default;
  };
  struct FilmShare {
    FilmView view;
    std::string picture_sid;
    std::optional<std::string> sound_sid;
  };

  std::optional<CallEvent> subscribed(session::TrackSubscribed subscribed);
  // Publishes the opened film's picture and sound and starts it; on an
  // error nothing of it stays published.
  Task<std::expected<FilmShare, std::string>> start_film(std::shared_ptr<Film> film);
  Task<void> unpublish_film(const FilmShare& share);
  void dropped(const std::string& sid);
  // One of the user's tracks was muted or withdrawn: the slot that holds it
  // follows. What the media server mutes or withdraws stops at its source
  // (the microphone already records nothing then; a picture's capture ends).
  void local_muted(const std::string& sid, bool muted);
  void local_withdrawn(const std::string& sid);
  void store_remote_video(const std::string& sid, RemoteVideo video);
  // After a reconnection the server may hold other subscriptions than those
  // last asked for: the next plan asks for everything again.
  void forget_asked();

  // Declared first so that it is released last: the receiver sees the end
  // of the channel only when nothing else of the call remains.
  EventSender events_;
  const std::shared_ptr<session::Session> session_;
  const std::shared_ptr<PlatformAudio> platform_audio_;
  std::shared_ptr<void> sound_watch_;  // set once before the call is shared

  std::mutex asked_mutex_;
  std::unordered_map<std::string, CameraAsk> asked_;  // by publication SID
  std::unordered_map<std::string, bool> asked_others_;  // videos that are not cameras: subscribed
  mutable std::mutex videos_mutex_;
  std::unordered_map<std::string, RemoteVideo> videos_;
  mutable std::mutex microphone_mutex_;
  std::optional<MicrophoneSlot> microphone_;
  mutable std::mutex camera_mutex_;
  std::optional<CameraShare> camera_;
  mutable std::mutex screen_mutex_;
  std::optional<ScreenShare> screen_;
  mutable std::mutex film_mutex_;
  std::optional<FilmShare> film_;
  mutable std::mutex remote_audio_mutex_;
  std::unordered_map<std::string, std::shared_ptr<session::RemoteAudioTrack>> remote_audio_;
  mutable std::mutex volume_mutex_;
  float volume_ = 1.0f;
  mutable std::mutex speakers_mutex_;
  std::vector<std::string> speakers_;
  mutable std::mutex quality_mutex_;
  Quality quality_ = Quality::High;
  const std::shared_ptr<VideoFeed> preview_;
  const MediaSources sources_;
};

// Watches a screen share for a capture that ended by itself: the share is
// then withdrawn and the view told. Ends when the screen slot is empty.
boost::asio::awaitable<void> watch_screen_share(std::shared_ptr<EngineCall> call,
                                                std::shared_ptr<std::atomic<bool>> ended);

// Stops the camera, screen share or film whose track has this SID, as the
// user's own stop does.
boost::asio::awaitable<void> stop_source(std::shared_ptr<EngineCall> call, std::string sid);

// The pump: one task per call that turns the session's events into the
// call's events until the session's events end or the view's receiver is
// gone.
boost::asio::awaitable<void> pump_events(std::shared_ptr<EngineCall> call);

// A remote video's frame task: every readable frame, scaled to
// `target_width`, into `feed`.
boost::asio::awaitable<void> watch_remote_video(std::string sid, std::shared_ptr<session::FrameStream> stream,
                                                std::shared_ptr<FrameTask> task, std::shared_ptr<VideoFeed> feed,
                                                std::uint32_t target_width);

// The join over a given client (the program's is the LiveKit client).
boost::asio::awaitable<JoinOutcome> join_with(session::Client& client, std::string url, std::string token,
                                              std::shared_ptr<VideoFeed> preview,
                                              MediaSources sources = engine_media_sources());

}  // namespace kest::call
