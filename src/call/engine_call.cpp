// The engine's Call: reads, the operations on the user's own tracks, data,
// volume, quality, subscriptions and leaving.

#include "call/engine_call.hpp"

#include "call/bounded_wait.hpp"
#include "call/media/camera.hpp"
#include "call/media/film.hpp"
#include "core/log/log.hpp"

namespace kest::call {

namespace {

constexpr std::string_view target = "kest_core::call";

session::PublishOptions microphone_options() { return {.source = TrackSource::Microphone}; }

session::PublishOptions camera_options() {
  return {.source = TrackSource::Camera, .video_encoding = session::VideoEncodingCap{1'700'000, 30}};
}

std::string wanted_text(const WantedVideos& wanted, const std::string& identity) {
  auto found = wanted.find(identity);
  if (found == wanted.end()) return "None";
  return found->second ? "Some(true)" : "Some(false)";
}

}  // namespace

EngineCall::EngineCall(EventSender events, std::shared_ptr<session::Session> session,
                       std::shared_ptr<PlatformAudio> audio, std::shared_ptr<VideoFeed> preview)
    : events_(std::move(events)),
      session_(std::move(session)),
      platform_audio_(std::move(audio)),
      preview_(std::move(preview)) {}

EngineCall::~EngineCall() {
  // No frame task outlives the call that keeps its feed.
  for (auto& [sid, video] : videos_) video.task->abort();
}

bool EngineCall::send(CallEvent event) { return events_.send(std::move(event)); }

// ---- reads ----

ParticipantView EngineCall::local_participant() const { return session_->local_participant(); }

std::vector<ParticipantView> EngineCall::remote_participants() const {
  std::vector<ParticipantView> views;
  for (const auto& participant : session_->remote_participants()) views.push_back(participant->view());
  return views;
}

std::optional<LocalTrackView> EngineCall::microphone() const {
  std::lock_guard lock(microphone_mutex_);
  if (!microphone_) return std::nullopt;
  return LocalTrackView{microphone_->sid, microphone_->muted};
}

std::optional<CameraView> EngineCall::camera() const {
  std::lock_guard lock(camera_mutex_);
  if (!camera_) return std::nullopt;
  return CameraView{camera_->camera->id(), camera_->camera->mirror(), {camera_->sid, false}};
}

bool EngineCall::screen_sharing() const {
  std::lock_guard lock(screen_mutex_);
  return screen_;
}

std::optional<FilmView> EngineCall::film() const {
  std::lock_guard lock(film_mutex_);
  return film_;
}

std::vector<std::string> EngineCall::speakers() const {
  std::lock_guard lock(speakers_mutex_);
  return speakers_;
}

Quality EngineCall::quality() const {
  std::lock_guard lock(quality_mutex_);
  return quality_;
}

std::shared_ptr<VideoFeed> EngineCall::video_feed(const std::string& track_sid) const {
  std::lock_guard lock(videos_mutex_);
  auto found = videos_.find(track_sid);
  return found == videos_.end() ? nullptr : found->second.feed;
}

// ---- immediate operations ----

void EngineCall::request_videos(const WantedVideos& wanted) {
  for (const auto& participant : session_->remote_participants()) {
    const std::string identity = participant->view().identity;
    const auto entry = wanted.find(identity);
    for (const auto& publication : participant->publications()) {
      const auto view = publication->view();
      if (view.source != TrackSource::Camera) continue;
      log::info(target, "camera {} of {}: wanted {}", view.sid, identity, wanted_text(wanted, identity));
      publication->set_subscribed(entry != wanted.end());
      publication->set_video_quality(entry != wanted.end() && entry->second ? Quality::High : Quality::Low);
    }
  }
}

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
  std::shared_ptr<Film> film;
  {
    std::lock_guard lock(film_mutex_);
    if (film_) film = film_->film;
  }
  if (film) film->set_volume(std::clamp(volume, 0.0f, 1.0f));
}

// ---- the user's own tracks ----

Call::Task<Call::Outcome> EngineCall::set_microphone(bool on) {
  std::optional<std::string> sid;
  {
    std::lock_guard lock(microphone_mutex_);
    if (microphone_) sid = microphone_->sid;
  }
  if (sid) {
    session_->set_muted(*sid, !on);
    std::lock_guard lock(microphone_mutex_);
    if (microphone_ && microphone_->sid == *sid) microphone_->muted = !on;
  } else if (on) {
    if (!platform_audio_) co_return std::unexpected(std::string("This computer's audio couldn't be opened."));
    // GCC 12 destroys a braced temporary inside a co_await expression twice:
    // the track is built before the await.
    auto publishing = session_->publish(session::MicrophoneTrack{}, "microphone", microphone_options());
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
  std::optional<CameraShare> replaced;
  {
    std::lock_guard lock(camera_mutex_);
    replaced = std::exchange(camera_, CameraShare{std::move(camera), published->sid});
  }
  send({CallEvent::ParticipantsChanged{}});
  co_return Outcome{};
}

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
  payload.reserve(128);
  try {
    payload = value.dump();
  } catch (const nlohmann::json::exception&) {
    payload.clear();  // a value that can't be written goes out empty
  }
  session::DataPacket packet{std::move(payload), std::move(topic), reliable, {}};
  co_await finish_within(session_->publish_data(std::move(packet)), engine_wait_limit);
}

// PLACEHOLDER until the screen and film sources publish through the media
// session: the share is refused with a text and nothing changes.
Call::Task<Call::Outcome> EngineCall::share_screen(bool) {
  co_return std::unexpected(std::string("Screen sharing isn't available in this build yet."));
}

Call::Task<bool> EngineCall::stop_screen_share() {
  bool was_sharing = false;
  {
    std::lock_guard lock(screen_mutex_);
    was_sharing = std::exchange(screen_, false);
  }
  send({CallEvent::ParticipantsChanged{}});
  co_return was_sharing;
}

// PLACEHOLDER until the screen and film sources publish through the media
// session: the film is refused with a text and nothing changes.
Call::Task<Call::Outcome> EngineCall::share_film(std::filesystem::path) {
  co_return std::unexpected(std::string("Playing a video file isn't available in this build yet."));
}

Call::Task<void> EngineCall::stop_film() {
  std::optional<FilmView> film;
  {
    std::lock_guard lock(film_mutex_);
    film = std::exchange(film_, std::nullopt);
  }
  if (!film) co_return;
  film->film->stop_decoders();
  send({CallEvent::ParticipantsChanged{}});
}

Call::Task<void> EngineCall::leave() {
  co_await stop_screen_share();
  co_await stop_film();
  {
    std::optional<CameraShare> camera;
    std::lock_guard lock(camera_mutex_);
    camera = std::exchange(camera_, std::nullopt);
  }
  if (!co_await finish_within(session_->close(), engine_wait_limit))
    log::warn(target, "leave: the media session took longer than {} ms to close", engine_wait_limit.count());
  {
    std::lock_guard lock(videos_mutex_);
    auto old = std::exchange(videos_, {});
    for (auto& [sid, video] : old) video.task->abort();
  }
  std::lock_guard lock(remote_audio_mutex_);
  remote_audio_.clear();
}

}  // namespace kest::call
