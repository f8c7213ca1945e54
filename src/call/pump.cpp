// The event pump: session events into CallEvents, and the call's tables of
// received media kept up to date on the way.

#include "call/engine_call.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/rt/runtime.hpp"
#include "core/text/utf8.hpp"

namespace kest::call {

namespace {

namespace s = session;

constexpr std::string_view pump_log_target = "kest_core::call";
constexpr std::uint32_t camera_width = 960;
constexpr std::uint32_t screen_width = 1920;

CallEvent participants_changed() { return {CallEvent::ParticipantsChanged{}}; }

// Splits received data in two: a ServerMsg when the topic is kest and no sender is stamped,
// otherwise a Data event with the parsed JSON. The same topic with a sender takes the second way,
// so it never comes out as a Server event. A payload that doesn't read gives no event.
std::optional<CallEvent> data_event(s::DataReceived data) {
  if (data.topic == "kest" && !data.sender) {
    // Only the media server itself sends without a sender's stamp.
    auto message = ServerMsg::parse(data.payload);
    if (!message) return std::nullopt;
    return CallEvent{CallEvent::Server{std::move(*message)}};
  }
  auto value = json::parse(data.payload);
  if (!value) return std::nullopt;
  return CallEvent{CallEvent::Data{text::valid_utf8(data.topic.value_or("")), std::move(*value),
                                   text::valid_utf8(data.sender.value_or(""))}};
}

}  // namespace

// Updates the call's tables of received media before returning the event, so its receiver finds
// them changed already. Many session events collapse into one ParticipantsChanged, which carries
// no details; none means there is nothing to report.
std::optional<CallEvent> EngineCall::convert_event(session::Event event) {
  return std::visit(
      [&](auto&& e) -> std::optional<CallEvent> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, s::ParticipantJoined> || std::is_same_v<E, s::ParticipantLeft> ||
                      std::is_same_v<E, s::Connected> || std::is_same_v<E, s::LocalTrackPublished> ||
                      std::is_same_v<E, s::TrackPublished> ||
                      std::is_same_v<E, s::TrackMuted> || std::is_same_v<E, s::TrackUnmuted> ||
                      std::is_same_v<E, s::ParticipantNameChanged> ||
                      std::is_same_v<E, s::ParticipantAttributesChanged> ||
                      std::is_same_v<E, s::ConnectionQualityChanged>) {
          return participants_changed();
        } else if constexpr (std::is_same_v<E, s::LocalTrackUnpublished>) {
          local_withdrawn(e.sid);
          return participants_changed();
        } else if constexpr (std::is_same_v<E, s::LocalTrackMuted>) {
          local_muted(e.sid, e.muted);
          return participants_changed();
        } else if constexpr (std::is_same_v<E, s::TrackSubscribed>) {
          return subscribed(std::move(e));
        } else if constexpr (std::is_same_v<E, s::TrackUnsubscribed> || std::is_same_v<E, s::TrackUnpublished>) {
          dropped(e.sid);
          return participants_changed();
        } else if constexpr (std::is_same_v<E, s::RoomMetadataChanged>) {
          return CallEvent{CallEvent::MetaChanged{Meta::parse(e.metadata)}};
        } else if constexpr (std::is_same_v<E, s::ParticipantPermissionsChanged>) {
          if (!e.is_local) return std::nullopt;
          return CallEvent{CallEvent::Redraw{}};
        } else if constexpr (std::is_same_v<E, s::ActiveSpeakersChanged>) {
          for (auto& identity : e.identities) identity = text::valid_utf8(identity);
          {
            std::lock_guard lock(speakers_mutex_);
            // Copied here and moved only below, so the stored list and the event hold the same
            // cleaned identities.
            speakers_ = e.identities;
          }
          return CallEvent{CallEvent::ActiveSpeakers{std::move(e.identities)}};
        } else if constexpr (std::is_same_v<E, s::DataReceived>) {
          return data_event(std::move(e));
        } else if constexpr (std::is_same_v<E, s::Reconnecting>) {
          return CallEvent{CallEvent::Reconnecting{true}};
        } else if constexpr (std::is_same_v<E, s::Reconnected>) {
          forget_asked();
          return CallEvent{CallEvent::Reconnecting{false}};
        } else if constexpr (std::is_same_v<E, s::Disconnected>) {
          return CallEvent{CallEvent::Ended{std::string(end_reason_word(e.reason))}};
        } else {
          return std::nullopt;
        }
      },
      std::move(event));
}

// Registers a received track under its SID. Of the audio tracks only a screen share's sound is
// kept; a video gets a feed, a one-frame stream and a frame task that runs until the stream ends
// or the task is aborted.
std::optional<CallEvent> EngineCall::subscribed(session::TrackSubscribed e) {
  if (auto* audio = std::get_if<std::shared_ptr<s::RemoteAudioTrack>>(&e.track)) {
    // Remote microphones need nothing of the call; a film's sound follows
    // the playback volume.
    if (e.source != TrackSource::ScreenShareAudio) return std::nullopt;
    add_remote_audio(e.sid, std::move(*audio));
    return participants_changed();
  }
  auto& video = std::get<std::shared_ptr<s::RemoteVideoTrack>>(e.track);
  log::info(pump_log_target, "video {} of {}: subscribed", e.sid, e.participant);
  std::uint32_t width = camera_width;
  if (e.source == TrackSource::ScreenShare) {
    width = screen_width;
    std::lock_guard lock(quality_mutex_);
    // The lock is still held here, so the quality requested is the one current under
    // quality_mutex_.
    if (e.publication) e.publication->set_video_quality(quality_);
  }
  auto feed = std::make_shared<VideoFeed>();
  std::shared_ptr<s::FrameStream> stream = video->frames(1);
  auto task = std::make_shared<FrameTask>(stream);
  // The coroutine holds its own shares of stream, task and feed, so it doesn't depend on the table
  // entry made next.
  rt::spawn(watch_remote_video(e.sid, stream, task, feed, width));
  store_remote_video(e.sid, RemoteVideo{std::move(feed), std::move(task)});
  return participants_changed();
}

// The microphone only has its flag updated and keeps its slot. For another track a mute stops its
// source, while an unmute, or a SID that belongs to no source, does nothing.
void EngineCall::local_muted(const std::string& sid, bool muted) {
  {
    std::lock_guard lock(microphone_mutex_);
    if (microphone_ && microphone_->sid == sid) {
      microphone_->muted = muted;
      return;
    }
  }
  // The user never mutes a picture (it is withdrawn instead): this is the
  // media server's mute.
  if (muted && source_of(sid) != Source::None) rt::spawn(stop_source(shared_from_this(), sid));
}

// Empties the microphone's slot directly; any other source still in place is stopped in a spawned
// coroutine, since this function can't await.
void EngineCall::local_withdrawn(const std::string& sid) {
  {
    std::lock_guard lock(microphone_mutex_);
    if (microphone_ && microphone_->sid == sid) {
      microphone_.reset();
      return;
    }
  }
  // A withdrawal of the user's own has emptied its slot first.
  if (source_of(sid) != Source::None) rt::spawn(stop_source(shared_from_this(), sid));
}

// A second subscription under the same SID replaces the first, and the old task is aborted so that
// it doesn't go on beside the new one.
void EngineCall::store_remote_video(const std::string& sid, RemoteVideo video) {
  // Declared outside the lock's block, so the replaced entry's handles are released after
  // videos_mutex_ is unlocked.
  std::optional<RemoteVideo> replaced;
  {
    std::lock_guard lock(videos_mutex_);
    auto [entry, added] = videos_.try_emplace(sid, video);
    if (!added) {
      replaced = std::move(entry->second);
      entry->second = std::move(video);
    }
    if (replaced) replaced->task->abort();
  }
}

// The SID alone doesn't tell video from sound, so both tables are tried; a SID in neither, as when
// an unpublish follows an unsubscribe, changes nothing.
void EngineCall::dropped(const std::string& sid) {
  {
    std::lock_guard lock(videos_mutex_);
    if (auto found = videos_.find(sid); found != videos_.end()) {
      found->second.task->abort();
      videos_.erase(found);
    }
  }
  std::lock_guard lock(remote_audio_mutex_);
  remote_audio_.erase(sid);
}

// The volume is set before the track enters the table, and the two mutexes are taken one after the
// other, not together.
void EngineCall::add_remote_audio(const std::string& sid, std::shared_ptr<session::RemoteAudioTrack> track) {
  {
    std::lock_guard lock(volume_mutex_);
    track->set_volume(volume_);
  }
  std::lock_guard lock(remote_audio_mutex_);
  remote_audio_[sid] = std::move(track);
}

// Handles one event at a time, which keeps the session's order. It ends when the session has no
// more events or send returns false; an event that converts to nothing is skipped.
boost::asio::awaitable<void> pump_events(std::shared_ptr<EngineCall> call) {
  const auto session = call->session();
  for (;;) {
    auto event = co_await session->next_event();
    if (!event) co_return;
    auto converted = call->convert_event(std::move(*event));
    if (!converted) continue;
    if (!call->send(std::move(*converted))) co_return;
  }
}

}  // namespace kest::call
