/*
 * Stands in for a real call: it records each operation asked of it and answers from state that the
 * test sets or that earlier operations left behind. The function from joiner() hands out the call
 * together with the receiving end of an event channel, and push() feeds that channel. The
 * operations go through record(), which logs them and may return a planted failure, then change
 * state and in many cases announce it with an event. One mutex guards the shared state. record()
 * and push() take it themselves, so callers invoke them outside their own locked blocks.
 */
#include "support/scripted_call/scripted_call.hpp"

#include <fmt/format.h>

#include "call/media/camera.hpp"
#include "call/media/film.hpp"

namespace kest::test {

namespace {

std::string text_of(bool value) { return value ? "true" : "false"; }

}  // namespace

// joiner() calls shared_from_this(), which works only on an object that a shared_ptr already owns.
std::shared_ptr<ScriptedCall> ScriptedCall::create() { return std::shared_ptr<ScriptedCall>(new ScriptedCall()); }

ScriptedCall::ScriptedCall() {
  auto [sender, receiver] = call::make_event_channel();
  events_.emplace(std::move(sender));
  receiver_.emplace(std::move(receiver));
  local_.identity = "me";
}

// The coroutine reads `self` from the closure and not from its own frame, so the returned Joiner
// must stay alive until the join has finished. A planted "join" failure returns before the
// receiver is touched, so a later attempt can still succeed.
call::Joiner ScriptedCall::joiner() {
  return [self = shared_from_this()](
             std::string url, std::string token,
             std::shared_ptr<call::VideoFeed> preview) -> boost::asio::awaitable<call::JoinOutcome> {
    if (auto failure = self->record("join", {url, token})) co_return std::unexpected(std::move(*failure));
    std::lock_guard lock(self->mutex_);
    self->preview_ = std::move(preview);
    if (!self->receiver_) co_return std::unexpected(std::string("the scripted call was joined already"));
    // The receiver can be handed out once. The reset marks it as taken, because an optional that
    // was moved from still holds a value.
    call::Joined joined{self, std::move(*self->receiver_)};
    self->receiver_.reset();
    co_return joined;
  };
}

// After end_events() there is no sender left, and events pushed from then on are dropped silently.
void ScriptedCall::push(call::CallEvent event) {
  std::lock_guard lock(mutex_);
  if (events_) events_->send(std::move(event));
}

void ScriptedCall::end_events() {
  std::lock_guard lock(mutex_);
  events_.reset();
}

// Plants one failure per operation name, and a second call before it is used replaces the text.
// The name must be the exact string given to record(), such as "publish_camera". Operations that
// ignore the result of record(), such as send_data, use the failure up and carry on.
void ScriptedCall::fail_next(const std::string& operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(text);
}

void ScriptedCall::set_local_participant(call::ParticipantView participant) {
  std::lock_guard lock(mutex_);
  local_ = std::move(participant);
}

// Like the other setters here, this changes state without an event; participants_changed() sends
// one.
void ScriptedCall::set_remote_participants(std::vector<call::ParticipantView> participants) {
  std::lock_guard lock(mutex_);
  remote_ = std::move(participants);
}

void ScriptedCall::set_speakers(std::vector<std::string> identities) {
  std::lock_guard lock(mutex_);
  speakers_ = std::move(identities);
}

void ScriptedCall::set_platform_audio(std::shared_ptr<call::PlatformAudio> audio) {
  std::lock_guard lock(mutex_);
  platform_audio_ = std::move(audio);
}

void ScriptedCall::set_film(std::optional<call::FilmView> film) {
  std::lock_guard lock(mutex_);
  film_ = std::move(film);
}

// A null feed removes the entry, so video_feed() returns null for that track again.
void ScriptedCall::set_video_feed(const std::string& track_sid, std::shared_ptr<call::VideoFeed> feed) {
  std::lock_guard lock(mutex_);
  if (feed)
    feeds_[track_sid] = std::move(feed);
  else
    feeds_.erase(track_sid);
}

std::vector<CallOperation> ScriptedCall::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<CallOperation> ScriptedCall::operations(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<CallOperation> named;
  for (const auto& operation : operations_)
    if (operation.name == name) named.push_back(operation);
  return named;
}

// Counts from the start of the log, not from this call: with two "leave" entries already there, a
// count of 2 returns true at once. Failed operations count too. An operation is logged before it
// changes state, so a true result does not mean that its effect is visible yet.
bool ScriptedCall::wait_for_operation(const std::string& name, std::chrono::milliseconds within,
                                      std::size_t count) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, within, [&] {
    return static_cast<std::size_t>(std::ranges::count(operations_, name, &CallOperation::name)) >= count;
  });
}

// Taking the failure and logging the operation share one lock, so a planted failure hits exactly
// one call. The operation is logged even when it fails.
std::optional<std::string> ScriptedCall::record(std::string name, std::vector<std::string> args) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    if (auto found = failures_.find(name); found != failures_.end()) {
      failure = std::move(found->second);
      failures_.erase(found);
    }
    operations_.push_back({std::move(name), std::move(args)});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex straight away.
  recorded_.notify_all();
  return failure;
}

void ScriptedCall::participants_changed() { push({call::CallEvent::ParticipantsChanged{}}); }

call::ParticipantView ScriptedCall::local_participant() const {
  std::lock_guard lock(mutex_);
  return local_;
}

std::vector<call::ParticipantView> ScriptedCall::remote_participants() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

std::optional<call::LocalTrackView> ScriptedCall::microphone() const {
  std::lock_guard lock(mutex_);
  return microphone_;
}

std::optional<call::CameraView> ScriptedCall::camera() const {
  std::lock_guard lock(mutex_);
  // A null camera can be published and leaves a track without a camera, so both are checked before
  // the camera is read.
  if (!camera_ || !camera_track_) return std::nullopt;
  return call::CameraView{camera_->id(), camera_->mirror(), *camera_track_};
}

bool ScriptedCall::screen_sharing() const {
  std::lock_guard lock(mutex_);
  return screen_sharing_;
}

std::optional<call::FilmView> ScriptedCall::film() const {
  std::lock_guard lock(mutex_);
  return film_;
}

std::shared_ptr<call::PlatformAudio> ScriptedCall::platform_audio() const {
  std::lock_guard lock(mutex_);
  return platform_audio_;
}

std::vector<std::string> ScriptedCall::speakers() const {
  std::lock_guard lock(mutex_);
  return speakers_;
}

call::Quality ScriptedCall::quality() const {
  std::lock_guard lock(mutex_);
  return quality_;
}

std::shared_ptr<call::VideoFeed> ScriptedCall::preview() const {
  std::lock_guard lock(mutex_);
  return preview_;
}

std::shared_ptr<call::VideoFeed> ScriptedCall::video_feed(const std::string& track_sid) const {
  std::lock_guard lock(mutex_);
  auto found = feeds_.find(track_sid);
  return found == feeds_.end() ? nullptr : found->second;
}

void ScriptedCall::request_videos(const call::WantedVideos& wanted) {
  std::vector<std::string> args;
  // One argument per participant, for example "ann:true" when the high flag is set for "ann".
  for (const auto& [identity, high] : wanted) args.push_back(fmt::format("{}:{}", identity, text_of(high)));
  record("request_videos", std::move(args));
}

void ScriptedCall::request_shares(const std::set<std::string>& sharers) {
  // The set makes the arguments sorted and free of duplicates, whatever order the caller added
  // them in.
  record("request_shares", {sharers.begin(), sharers.end()});
}

void ScriptedCall::set_quality(call::Quality level) {
  // The level is logged as the number of its enumerator, not its name.
  record("set_quality", {std::to_string(static_cast<int>(level))});
  std::lock_guard lock(mutex_);
  quality_ = level;
}

void ScriptedCall::set_playback_volume(float volume) { record("set_playback_volume", {fmt::format("{}", volume)}); }

call::Call::Task<call::Call::Outcome> ScriptedCall::set_microphone(bool on) {
  if (auto failure = record("set_microphone", {text_of(on)})) co_return std::unexpected(std::move(*failure));
  {
    std::lock_guard lock(mutex_);
    // The first "on" creates an unmuted track. Later calls only flip its muted flag, so "off"
    // keeps the track, and "off" before any "on" creates nothing.
    if (microphone_)
      microphone_->muted = !on;
    else if (on)
      microphone_ = call::LocalTrackView{"TR_microphone", false};
  }
  participants_changed();
  co_return Outcome{};
}

// On a planted failure the camera passed in is destroyed with the coroutine and the one published
// before stays in place.
call::Call::Task<call::Call::Outcome> ScriptedCall::publish_camera(std::unique_ptr<call::Camera> camera) {
  if (auto failure = record("publish_camera", {camera ? camera->id() : std::string()}))
    co_return std::unexpected(std::move(*failure));
  {
    std::lock_guard lock(mutex_);
    camera_ = std::move(camera);
    camera_track_ = call::LocalTrackView{"TR_camera", false};
  }
  participants_changed();
  co_return Outcome{};
}

call::Call::Task<void> ScriptedCall::unpublish_camera() {
  record("unpublish_camera", {});
  // Declared outside the locked block so that the camera is destroyed after the mutex is released.
  std::unique_ptr<call::Camera> stopped;
  {
    std::lock_guard lock(mutex_);
    stopped = std::move(camera_);
    camera_track_.reset();
  }
  participants_changed();
  co_return;
}

call::Call::Task<call::Call::Outcome> ScriptedCall::share_screen(bool theater) {
  if (auto failure = record("share_screen", {text_of(theater)})) co_return std::unexpected(std::move(*failure));
  {
    std::lock_guard lock(mutex_);
    screen_sharing_ = true;
    // A screen share replaces a film, and share_film() clears the screen flag in turn.
    film_.reset();
  }
  participants_changed();
  co_return Outcome{};
}

call::Call::Task<bool> ScriptedCall::stop_screen_share() {
  record("stop_screen_share", {});
  bool was_sharing = false;
  {
    std::lock_guard lock(mutex_);
    // Returns the old flag while clearing it, so the caller learns whether a share was running.
    // The event goes out either way, unlike in stop_film().
    was_sharing = std::exchange(screen_sharing_, false);
  }
  participants_changed();
  co_return was_sharing;
}

// Leaves film_ as it is: what film() reports comes from set_film().
call::Call::Task<call::Call::Outcome> ScriptedCall::share_film(std::filesystem::path path) {
  if (auto failure = record("share_film", {path.string()})) co_return std::unexpected(std::move(*failure));
  {
    std::lock_guard lock(mutex_);
    screen_sharing_ = false;
  }
  participants_changed();
  co_return Outcome{};
}

call::Call::Task<void> ScriptedCall::stop_film() {
  record("stop_film", {});
  bool had_film = false;
  {
    std::lock_guard lock(mutex_);
    had_film = film_.has_value();
    film_.reset();
  }
  if (had_film) participants_changed();
  co_return;
}

call::Call::Task<void> ScriptedCall::send_data(std::string topic, call::Json value, bool reliable) {
  record("send_data", {std::move(topic), value.dump(), text_of(reliable)});
  co_return;
}

call::Call::Task<void> ScriptedCall::leave() {
  record("leave", {});
  {
    std::lock_guard lock(mutex_);
    screen_sharing_ = false;
    film_.reset();
    camera_.reset();
    camera_track_.reset();
  }
  // Pushed after the state is cleared, so whoever handles the event finds no camera, film or
  // share. The sender stays, and further events can still be pushed until end_events().
  push({call::CallEvent::Ended{"left"}});
  co_return;
}

}  // namespace kest::test
