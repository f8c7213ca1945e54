// The engine's Call: reads, the operations on the user's own tracks, data,
// volume, quality, subscriptions and leaving.

#include "call/engine_call.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "call/bounded_wait.hpp"
#include "call/media/camera.hpp"
#include "call/media/engine_media_host.hpp"
#include "call/media/film.hpp"
#include "call/media/publish_caps.hpp"
#include "core/log/log.hpp"
#include "core/rt/runtime.hpp"

namespace kest::call {

namespace asio = boost::asio;

namespace {

constexpr std::string_view engine_call_log_target = "kest_core::call";

session::PublishOptions microphone_options() { return {.source = TrackSource::Microphone}; }

session::PublishOptions camera_options() {
  return {.source = TrackSource::Camera, .video_encoding = VideoCap{1'700'000, 30}};
}

// Both modes go out without simulcast; only theater asks to hold the frame rate.
session::PublishOptions screen_options(bool theater) {
  return {.source = TrackSource::ScreenShare,
          .video_encoding = screen::publish_cap(theater),
          .simulcast = false,
          .maintain_framerate = theater};
}

// A film's picture is published as a ScreenShare track, so request_shares and set_quality on a
// receiving side treat it like a shared screen.
session::PublishOptions film_picture_options(OutputSize size) {
  return {.source = TrackSource::ScreenShare,
          .video_encoding = film::picture_cap(size),
          .simulcast_layers = film::simulcast_layers(size),
          .maintain_framerate = true};
}

// dtx would thin out the packets in quiet passages and red would add redundant copies; film sound
// goes out with both off.
session::PublishOptions film_sound_options() {
  return {.source = TrackSource::ScreenShareAudio,
          .audio_max_bitrate = film::sound_max_bitrate,
          .dtx = false,
          .red = false};
}

// How often a screen share is checked for a capture that ended by itself.
constexpr std::chrono::milliseconds screen_watch_interval{300};

// Log text for the three states of a camera: not in the map is "None", shown small is
// "Some(false)", shown large is "Some(true)".
std::string wanted_text(const WantedVideos& wanted, const std::string& identity) {
  auto found = wanted.find(identity);
  if (found == wanted.end()) return "None";
  return found->second ? "Some(true)" : "Some(false)";
}

}  // namespace

// The sources handed to the constructor: share_screen uses both of them, share_film only the host.
MediaSources engine_media_sources() { return {engine_media_host(), screen::system_capturer}; }

EngineCall::EngineCall(EventSender events, std::shared_ptr<session::Session> session,
                       std::shared_ptr<PlatformAudio> audio, std::shared_ptr<VideoFeed> preview, MediaSources sources)
    : events_(std::move(events)),
      session_(std::move(session)),
      platform_audio_(std::move(audio)),
      preview_(std::move(preview)),
      sources_(std::move(sources)) {}

EngineCall::~EngineCall() {
  // No frame task outlives the call that keeps its feed.
  for (auto& [sid, video] : videos_) video.task->abort();
}

bool EngineCall::send(CallEvent event) { return events_.send(std::move(event)); }

// Must run after a shared_ptr owns the call: before that, weak_from_this() gives an empty pointer
// and each event would be dropped. The watch lasts as long as sound_watch_ keeps the answer.
void EngineCall::watch_sound_system(boost::asio::any_io_executor executor) {
  if (!platform_audio_) return;
  // Told on the audio's own thread, which must not hold the call: the event
  // goes out from the call's executor.
  sound_watch_ = platform_audio_->watch_sound_system(
      [weak = weak_from_this(), executor = std::move(executor)](bool available) {
        boost::asio::post(executor, [weak, available] {
          if (auto call = weak.lock()) call->send({CallEvent::SoundAvailable{available}});
        });
      });
}

// ---- reads ----

ParticipantView EngineCall::local_participant() const { return session_->local_participant(); }

std::vector<ParticipantView> EngineCall::remote_participants() const {
  std::vector<ParticipantView> views;
  for (const auto& participant : session_->remote_participants()) views.push_back(participant->view());
  return views;
}

// The muted flag is the call's own record, written by set_microphone; the session is not asked.
std::optional<LocalTrackView> EngineCall::microphone() const {
  std::lock_guard lock(microphone_mutex_);
  if (!microphone_) return std::nullopt;
  return LocalTrackView{microphone_->sid, microphone_->muted};
}

std::optional<CameraView> EngineCall::camera() const {
  std::lock_guard lock(camera_mutex_);
  if (!camera_) return std::nullopt;
  // Switching the camera off unpublishes it instead of muting it, so a camera on record is
  // reported as not muted.
  return CameraView{camera_->camera->id(), camera_->camera->mirror(), {camera_->sid, false}};
}

bool EngineCall::screen_sharing() const {
  std::lock_guard lock(screen_mutex_);
  return screen_.has_value();
}

std::optional<FilmView> EngineCall::film() const {
  std::lock_guard lock(film_mutex_);
  if (!film_) return std::nullopt;
  return film_->view;
}

std::vector<std::string> EngineCall::speakers() const {
  std::lock_guard lock(speakers_mutex_);
  return speakers_;
}

Quality EngineCall::quality() const {
  std::lock_guard lock(quality_mutex_);
  return quality_;
}

// The caller gets shared ownership, so a feed it holds stays valid after its entry leaves videos_.
std::shared_ptr<VideoFeed> EngineCall::video_feed(const std::string& track_sid) const {
  std::lock_guard lock(videos_mutex_);
  auto found = videos_.find(track_sid);
  return found == videos_.end() ? nullptr : found->second.feed;
}

// ---- immediate operations ----

void EngineCall::request_videos(const WantedVideos& wanted) {
  // The plan runs on every participants or speakers event: only a camera
  // whose wanted state changed is asked for again, so that a flood of
  // renames is not echoed to the server.
  std::lock_guard lock(asked_mutex_);
  // Built afresh on each run and swapped in at the end, so tracks that are no longer published
  // drop out of the record.
  std::unordered_map<std::string, CameraAsk> asked;
  for (const auto& participant : session_->remote_participants()) {
    const std::string identity = participant->view().identity;
    const auto entry = wanted.find(identity);
    // With wanted {ana: true, ben: false}, ana's camera is subscribed in High and ben's in Low; a
    // participant not in the map gets {false, false} and is unsubscribed.
    const CameraAsk ask{entry != wanted.end(), entry != wanted.end() && entry->second};
    for (const auto& publication : participant->publications()) {
      const auto view = publication->view();
      if (view.source != TrackSource::Camera) continue;
      // Recorded before the check below skips an unchanged track; otherwise the next run would
      // find no entry and ask the server again.
      asked.emplace(view.sid, ask);
      if (const auto before = asked_.find(view.sid); before != asked_.end() && before->second == ask) continue;
      log::info(engine_call_log_target, "camera {} of {}: wanted {}", view.sid, identity,
                wanted_text(wanted, identity));
      publication->set_subscribed(ask.subscribed);
      publication->set_video_quality(ask.high ? Quality::High : Quality::Low);
    }
  }
  asked_ = std::move(asked);
}

void EngineCall::request_shares(const std::set<std::string>& sharers) {
  std::lock_guard lock(asked_mutex_);
  std::unordered_map<std::string, bool> asked;
  for (const auto& participant : session_->remote_participants()) {
    const std::string identity = participant->view().identity;
    for (const auto& publication : participant->publications()) {
      const auto view = publication->view();
      // Sound is left alone here and cameras belong to request_videos. A video of any other source
      // is asked for with false, which turns it off even when its owner is among the sharers.
      if (!view.video || view.source == TrackSource::Camera) continue;
      const bool wanted = view.source == TrackSource::ScreenShare && sharers.contains(identity);
      asked.emplace(view.sid, wanted);
      if (const auto before = asked_others_.find(view.sid); before != asked_others_.end() && before->second == wanted)
        continue;
      log::info(engine_call_log_target, "video {} of {}: wanted {}", view.sid, identity, wanted);
      publication->set_subscribed(wanted);
    }
  }
  asked_others_ = std::move(asked);
}

// With both records empty, the next request_videos and request_shares find nothing to compare with
// and ask for each track again, changed or not.
void EngineCall::forget_asked() {
  std::lock_guard lock(asked_mutex_);
  asked_.clear();
  asked_others_.clear();
}

// Applies to films as well, since their picture is a ScreenShare track. Cameras are left out:
// request_videos picks their quality by how large they are shown.
void EngineCall::set_quality(Quality level) {
  {
    std::lock_guard lock(quality_mutex_);
    quality_ = level;
  }
  for (const auto& participant : session_->remote_participants())
    for (const auto& publication : participant->publications())
      if (publication->view().source == TrackSource::ScreenShare) publication->set_video_quality(level);
}

void EngineCall::set_playback_volume(float volume) {
  {
    std::lock_guard lock(volume_mutex_);
    volume_ = volume;
  }
  {
    std::lock_guard lock(remote_audio_mutex_);
    for (const auto& [sid, track] : remote_audio_) track->set_volume(static_cast<double>(volume));
  }
  // The pointer is copied under the lock and used after it, so the film stays alive even if
  // stop_film empties the slot in between, and film_mutex_ is not held during the call into it.
  std::shared_ptr<Film> film;
  {
    std::lock_guard lock(film_mutex_);
    if (film_) film = film_->view.film;
  }
  // The film gets a value from 0 to 1: 1.2 becomes 1.0.
  if (film) film->set_volume(std::clamp(volume, 0.0f, 1.0f));
}

// ---- the user's own tracks ----

Call::Task<Call::Outcome> EngineCall::set_microphone(bool on) {
  // The first switch-on publishes the track; from then on, switching only mutes or unmutes it.
  // Switching off before any track exists changes nothing and still succeeds.
  std::optional<std::string> sid;
  {
    std::lock_guard lock(microphone_mutex_);
    if (microphone_) sid = microphone_->sid;
  }
  if (sid) {
    session_->set_muted(*sid, !on);
    // The lock was not held while the session was told, so the slot is checked again before it is
    // written.
    std::lock_guard lock(microphone_mutex_);
    if (microphone_ && microphone_->sid == *sid) microphone_->muted = !on;
  } else if (on) {
    if (!platform_audio_) co_return std::unexpected(std::string("This computer's audio couldn't be opened."));
    // GCC 12 destroys a braced temporary inside a co_await expression twice:
    // the track is built before the await.
    auto publishing = session_->publish(session::MicrophoneTrack{}, "microphone", microphone_options());
    // No lock is held across the await: the coroutine may resume on another thread, and a
    // std::mutex must be unlocked by the thread that locked it.
    auto published = co_await std::move(publishing);
    if (!published) co_return std::unexpected(std::move(published.error()));
    std::lock_guard lock(microphone_mutex_);
    microphone_ = MicrophoneSlot{published->sid, false};
  }
  send({CallEvent::ParticipantsChanged{}});
  co_return Outcome{};
}

Call::Task<Call::Outcome> EngineCall::publish_camera(std::unique_ptr<Camera> camera) {
  auto publishing = session_->publish(session::VideoTrack{camera->video_source()}, "camera", camera_options());
  auto published = co_await std::move(publishing);
  if (!published) co_return std::unexpected(std::move(published.error()));  // the camera stops with its release
  // Declared outside the locked block, so an earlier camera is destroyed after the mutex is free
  // and does not hold up camera() on the UI thread.
  std::optional<CameraShare> replaced;
  {
    std::lock_guard lock(camera_mutex_);
    replaced = std::exchange(camera_, CameraShare{std::move(camera), published->sid});
  }
  send({CallEvent::ParticipantsChanged{}});
  co_return Outcome{};
}

// The slot is emptied under the lock, so of two calls at once only one gets the share and
// unpublishes it; the other just sends the event.
Call::Task<void> EngineCall::unpublish_camera() {
  std::optional<CameraShare> share;
  {
    std::lock_guard lock(camera_mutex_);
    share = std::exchange(camera_, std::nullopt);
  }
  if (share) {
    share->camera.reset();  // the capture stops before the track goes
    co_await finish_within(session_->unpublish(share->sid), engine_wait_limit);
  }
  send({CallEvent::ParticipantsChanged{}});
}

Call::Task<void> EngineCall::send_data(std::string topic, Json value, bool reliable) {
  std::string payload;
  try {
    // dump() throws when a string in the value is not valid UTF-8.
    payload = value.dump();
  } catch (const nlohmann::json::exception& failed) {
    // An empty packet would reach everyone as a message nobody can read.
    log::warn(engine_call_log_target, "data message on {} not sent: {}", topic, failed.what());
    co_return;
  }
  session::DataPacket packet{std::move(payload), std::move(topic), reliable, {}};
  co_await finish_within(session_->publish_data(std::move(packet)), engine_wait_limit);
}

Call::Task<Call::Outcome> EngineCall::share_screen(bool theater) {
  // The film goes first, so it stays stopped even when the screen cannot be published afterwards.
  co_await stop_film();
  auto capture = screen::start_capture(*sources_.host, theater ? screen::theater_rate : screen::normal_rate,
                                       sources_.screen_capturer);
  // Taken now because the capture is moved into the slot below, while the watcher still needs its
  // flag.
  auto ended = capture->ended();
  auto publishing = session_->publish(session::VideoTrack{capture->video_source()}, "screen", screen_options(theater));
  auto published = co_await std::move(publishing);
  if (!published) co_return std::unexpected(std::move(published.error()));  // the capture stops with its release
  std::optional<ScreenShare> replaced;
  {
    std::lock_guard lock(screen_mutex_);
    replaced = std::exchange(screen_, ScreenShare{std::move(capture), published->sid});
  }
  // The watcher starts only after the slot is filled: it runs while screen_sharing() is true and
  // would otherwise end at its first check.
  const auto executor = co_await asio::this_coro::executor;
  rt::spawn(executor, watch_screen_share(shared_from_this(), std::move(ended)));
  send({CallEvent::ParticipantsChanged{}});
  co_return Outcome{};
}

Call::Task<bool> EngineCall::stop_screen_share() {
  std::optional<ScreenShare> share;
  {
    std::lock_guard lock(screen_mutex_);
    share = std::exchange(screen_, std::nullopt);
  }
  if (share) {
    share->capture.reset();  // the capture stops before the track goes
    co_await finish_within(session_->unpublish(share->sid), engine_wait_limit);
  }
  send({CallEvent::ParticipantsChanged{}});
  // Still true after the reset above, which emptied the capture inside the share, not the optional
  // itself.
  co_return share.has_value();
}

// Tells which of the user's own tracks a SID belongs to. The locks are taken one after another,
// never two at once, so no lock order has to be kept. A film matches by its picture or its sound.
EngineCall::Source EngineCall::source_of(const std::string& sid) const {
  {
    std::lock_guard lock(microphone_mutex_);
    if (microphone_ && microphone_->sid == sid) return Source::Microphone;
  }
  {
    std::lock_guard lock(camera_mutex_);
    if (camera_ && camera_->sid == sid) return Source::Camera;
  }
  {
    std::lock_guard lock(screen_mutex_);
    if (screen_ && screen_->sid == sid) return Source::Screen;
  }
  std::lock_guard lock(film_mutex_);
  if (film_ && (film_->picture_sid == sid || film_->sound_sid == sid)) return Source::Film;
  return Source::None;
}

// Ends a source through the same operation the user's own stop takes, so the capture and the slot
// go along with the track. The microphone's slot is left as it is, and an unknown SID does
// nothing.
boost::asio::awaitable<void> stop_source(std::shared_ptr<EngineCall> call, std::string sid) {
  switch (call->source_of(sid)) {
    case EngineCall::Source::Camera:
      log::info(engine_call_log_target, "camera {}: stopped by the media server", sid);
      co_await call->unpublish_camera();
      break;
    case EngineCall::Source::Screen:
      log::info(engine_call_log_target, "screen share {}: stopped by the media server", sid);
      co_await call->stop_screen_share();
      break;
    case EngineCall::Source::Film:
      log::info(engine_call_log_target, "film {}: stopped by the media server", sid);
      co_await call->stop_film();
      break;
    case EngineCall::Source::Microphone:
    case EngineCall::Source::None:
      break;
  }
}

// Polls the capture's flag, so an end is noticed up to about 300 ms late. The loop also ends when
// the share is stopped by other means. Until then the task's shared_ptr keeps the call alive.
boost::asio::awaitable<void> watch_screen_share(std::shared_ptr<EngineCall> call,
                                                std::shared_ptr<std::atomic<bool>> ended) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (call->screen_sharing()) {
    if (ended->load()) {
      // Stopped before the event goes out, so the meeting view finds no share on record when it
      // learns of the end.
      co_await call->stop_screen_share();
      call->send({CallEvent::ScreenShareEnded{}});
      co_return;
    }
    timer.expires_after(screen_watch_interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Call::Task<Call::Outcome> EngineCall::share_film(std::filesystem::path path) {
  // Opened before anything is stopped: a file that cannot be played leaves a running screen share
  // or film untouched. A failure after this point comes when both are already gone.
  auto opened = Film::open(sources_.host, path);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_await stop_screen_share();
  co_await stop_film();
  auto starting = start_film(std::move(*opened));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));  // the film ends with its release
  std::optional<FilmShare> replaced;
  {
    std::lock_guard lock(film_mutex_);
    replaced = std::exchange(film_, std::move(*started));
  }
  send({CallEvent::ParticipantsChanged{}});
  co_return Outcome{};
}

// Publishes the picture, then the sound if there is any, and plays only once both tracks exist. A
// failed step takes back what was published before it, so the caller gets either a playing film or
// no track. Both tracks carry the same name: the title "Trip" gives "film:Trip".
Call::Task<std::expected<EngineCall::FilmShare, std::string>> EngineCall::start_film(std::shared_ptr<Film> film) {
  const std::string name = "film:" + film->title();
  const OutputSize size{film->width(), film->height()};
  auto publishing_picture = session_->publish(session::VideoTrack{film->video_source()}, name, film_picture_options(size));
  auto picture = co_await std::move(publishing_picture);
  if (!picture) co_return std::unexpected(std::move(picture.error()));
  FilmShare share{{film, std::dynamic_pointer_cast<VideoFeed>(film->preview())}, picture->sid, std::nullopt};
  if (film->has_sound()) {
    auto publishing_sound = session_->publish(session::SoundTrack{film->audio_source()}, name, film_sound_options());
    auto sound = co_await std::move(publishing_sound);
    if (!sound) {
      // The picture is already out; without this the others would keep a film track that never
      // plays.
      co_await finish_within(session_->unpublish(share.picture_sid), engine_wait_limit);
      co_return std::unexpected(std::move(sound.error()));
    }
    share.sound_sid = sound->sid;
  }
  {
    // The film is not in film_ yet, where set_playback_volume looks for it, so the stored volume
    // is applied here before it plays.
    std::lock_guard lock(volume_mutex_);
    film->set_volume(std::clamp(volume_, 0.0f, 1.0f));
  }
  if (auto played = film->play(); !played) {
    co_await unpublish_film(share);
    co_return std::unexpected(std::move(played.error()));
  }
  co_return share;
}

// Waits for one track after the other, each up to engine_wait_limit, so 10 seconds at worst for a
// film with sound. The share is taken by reference and must outlive the await, as it does in both
// callers.
Call::Task<void> EngineCall::unpublish_film(const FilmShare& share) {
  co_await finish_within(session_->unpublish(share.picture_sid), engine_wait_limit);
  if (share.sound_sid) co_await finish_within(session_->unpublish(*share.sound_sid), engine_wait_limit);
}

Call::Task<void> EngineCall::stop_film() {
  std::optional<FilmShare> share;
  {
    std::lock_guard lock(film_mutex_);
    share = std::exchange(film_, std::nullopt);
  }
  // Without a film no event is sent, unlike stop_screen_share, which sends one each time.
  if (!share) co_return;
  // Stopped explicitly, since a FilmView given out by film() may still hold the film and dropping
  // this share alone would not end it.
  share->view.film->stop_decoders();
  co_await unpublish_film(*share);
  share.reset();
  send({CallEvent::ParticipantsChanged{}});
}

// Stops what the user sends first, then closes the session, then ends what is received. Each wait
// on the session is bounded, so an engine that hangs delays leaving but cannot block it.
Call::Task<void> EngineCall::leave() {
  co_await stop_screen_share();
  co_await stop_film();
  {
    // Declared before the lock and so destroyed after it: the camera stops once the mutex is free.
    // Its track is not unpublished separately; the session closes next.
    std::optional<CameraShare> camera;
    std::lock_guard lock(camera_mutex_);
    camera = std::exchange(camera_, std::nullopt);
  }
  // Past the limit only the waiting ends: the close goes on by itself and the cleanup below still
  // runs.
  if (!co_await finish_within(session_->close(), engine_wait_limit))
    log::warn(engine_call_log_target, "leave: the media session took longer than {} ms to close",
              engine_wait_limit.count());
  {
    std::lock_guard lock(videos_mutex_);
    auto old = std::exchange(videos_, {});
    // The frame tasks are aborted before their entries are released at the end of this block.
    for (auto& [sid, video] : old) video.task->abort();
  }
  std::lock_guard lock(remote_audio_mutex_);
  remote_audio_.clear();
}

}  // namespace kest::call
