/*
 * Answers the handles' getters from the session's shared records and turns their setters into
 * requests. A getter of a changing field locks the record, copies the field and lets go, so two
 * getters called in a row may see different updates. Requests go through a sink that the records
 * hold only weakly: once the session is gone, they do nothing there. Two helpers turn protocol
 * messages into the plain types kept in the records.
 */
#include "livekit/participant.hpp"

#include <algorithm>

#include "livekit/participant_state.hpp"

namespace kest::livekit {

namespace {

// The plain `auto` return type makes this a copy, finished before the guard releases the lock.
// Returning a reference would let the caller read the field while the strand writes it.
template <class State, class Field>
auto read(const std::shared_ptr<State>& state, Field State::*field) {
  std::lock_guard lock(state->lock);
  return (*state).*field;
}

}  // namespace

std::string_view to_string(TrackSource source) {
  // Without a default case the compiler can warn when an enumerator is added and not named here. A
  // value outside the enum also ends at "unknown".
  switch (source) {
    case TrackSource::Camera:
      return "camera";
    case TrackSource::Microphone:
      return "microphone";
    case TrackSource::ScreenShare:
      return "screen_share";
    case TrackSource::ScreenShareAudio:
      return "screen_share_audio";
    case TrackSource::Unknown:
      break;
  }
  return "unknown";
}

namespace detail {

TrackDescription describe(const ::livekit::TrackInfo& info) {
  TrackDescription out;
  out.name = info.name();
  const int source = info.source();
  // A number outside 0 to 4 becomes Unknown, so 7 is never cast to a value that TrackSource does
  // not name. The cast relies on TrackSource using the protocol's numbers.
  out.source = source >= 0 && source <= 4 ? static_cast<TrackSource>(source) : TrackSource::Unknown;
  // Whatever is not video counts as audio, any other type the protocol has included.
  out.kind = info.type() == ::livekit::VIDEO ? TrackKind::Video : TrackKind::Audio;
  out.muted = info.muted();
  // Sizes compare by area, multiplied in 64 bits so that it cannot overflow. With 0x0 here and
  // layers of 320x180 and 1280x720, the loop ends at 1280x720; on equal areas the earlier size
  // stays.
  out.dimensions = {info.width(), info.height()};
  // The largest size reported, the track's own or a layer's: a publisher
  // that sends layers may leave the track's own empty.
  for (const auto& layer : info.layers())
    if (layer.width() * std::uint64_t{layer.height()} > out.dimensions.width * std::uint64_t{out.dimensions.height})
      out.dimensions = {layer.width(), layer.height()};
  return out;
}

ParticipantPermissions permissions_of(const ::livekit::ParticipantPermission& permission) {
  return {.can_subscribe = permission.can_subscribe(),
          .can_publish = permission.can_publish(),
          .can_publish_data = permission.can_publish_data(),
          .can_update_metadata = permission.can_update_metadata(),
          .hidden = permission.hidden()};
}

}  // namespace detail

// ---- remote publication ----

std::string RemoteTrackPublication::sid() const { return state_->sid; }
// Copies the whole description under the lock and picks one field from the copy; the getters below
// do the same.
std::string RemoteTrackPublication::name() const { return read(state_, &detail::RemotePublicationState::track).name; }
TrackSource RemoteTrackPublication::source() const {
  return read(state_, &detail::RemotePublicationState::track).source;
}
TrackKind RemoteTrackPublication::kind() const { return read(state_, &detail::RemotePublicationState::track).kind; }
bool RemoteTrackPublication::muted() const { return read(state_, &detail::RemotePublicationState::track).muted; }
TrackDimensions RemoteTrackPublication::dimensions() const {
  return read(state_, &detail::RemotePublicationState::track).dimensions;
}
bool RemoteTrackPublication::subscribed() const { return read(state_, &detail::RemotePublicationState::subscribed); }
VideoQuality RemoteTrackPublication::video_quality() const {
  return read(state_, &detail::RemotePublicationState::quality);
}

std::optional<RemoteTrack> RemoteTrackPublication::track() const {
  return read(state_, &detail::RemotePublicationState::remote_track);
}

// Records the wish before asking, so `subscribed` gives the new value at once, whatever the server
// answers. Without a session the record still changes but no request goes out.
void RemoteTrackPublication::set_subscribed(bool subscribed) const {
  {
    std::lock_guard lock(state_->lock);
    state_->subscribed = subscribed;
  }
  // The record's lock is already released here, so the sink is free to take locks of its own.
  auto sink = state_->sink.lock();
  if (!sink) return;
  ::livekit::SignalRequest request;
  auto* subscription = request.mutable_subscription();
  subscription->add_track_sids(state_->sid);
  subscription->set_subscribe(subscribed);
  // The track is named a second time, now under its participant's SID.
  auto* tracks = subscription->add_participant_tracks();
  tracks->set_participant_sid(state_->participant_sid);
  tracks->add_track_sids(state_->sid);
  sink->send_request(std::move(request));
}

void RemoteTrackPublication::set_video_quality(VideoQuality quality) const {
  {
    std::lock_guard lock(state_->lock);
    state_->quality = quality;
  }
  auto sink = state_->sink.lock();
  if (!sink) return;
  ::livekit::SignalRequest request;
  auto* settings = request.mutable_track_setting();
  settings->add_track_sids(state_->sid);
  // Each change of quality also states that the track is enabled.
  settings->set_disabled(false);
  // Needs VideoQuality to be numbered as the protocol's enum.
  settings->set_quality(static_cast<::livekit::VideoQuality>(quality));
  sink->send_request(std::move(request));
}

// ---- remote participant ----

std::string RemoteParticipant::sid() const { return state_->sid; }
// The SID and the identity are const in a remote participant's record, so they need no lock.
std::string RemoteParticipant::identity() const { return state_->identity; }
std::string RemoteParticipant::name() const { return read(state_, &detail::RemoteParticipantState::name); }
std::string RemoteParticipant::metadata() const { return read(state_, &detail::RemoteParticipantState::metadata); }
Attributes RemoteParticipant::attributes() const { return read(state_, &detail::RemoteParticipantState::attributes); }
ParticipantPermissions RemoteParticipant::permissions() const {
  return read(state_, &detail::RemoteParticipantState::permissions);
}
ConnectionQuality RemoteParticipant::connection_quality() const {
  return read(state_, &detail::RemoteParticipantState::quality);
}

// Only the list of pointers is copied under the lock. The handles made from it share the
// publications' records, so they show later changes, while the returned list itself does not grow
// or shrink.
std::vector<RemoteTrackPublication> RemoteParticipant::track_publications() const {
  const auto states = read(state_, &detail::RemoteParticipantState::publications);
  return {states.begin(), states.end()};
}

std::optional<RemoteTrackPublication> RemoteParticipant::track_publication(const std::string& sid) const {
  std::lock_guard lock(state_->lock);
  // Compares only the publications' const SIDs, so no publication's lock is taken while the
  // participant's is held.
  const auto found = std::ranges::find(state_->publications, sid, &detail::RemotePublicationState::sid);
  if (found == state_->publications.end()) return std::nullopt;
  return RemoteTrackPublication(*found);
}

// ---- local publication and participant ----

std::string LocalTrackPublication::sid() const { return read(state_, &detail::LocalPublicationState::sid); }
std::string LocalTrackPublication::name() const { return read(state_, &detail::LocalPublicationState::track).name; }
TrackSource LocalTrackPublication::source() const { return read(state_, &detail::LocalPublicationState::track).source; }
TrackKind LocalTrackPublication::kind() const { return read(state_, &detail::LocalPublicationState::track).kind; }
bool LocalTrackPublication::muted() const { return read(state_, &detail::LocalPublicationState::track).muted; }

// Leaves the record's muted flag alone and passes the change to the sink. The SID is read at the
// time of the call, because a full rejoin can replace it; `sid` has released the lock before the
// sink is called.
void LocalTrackPublication::mute() const {
  if (auto sink = state_->sink.lock()) sink->set_local_muted(sid(), true);
}

void LocalTrackPublication::unmute() const {
  if (auto sink = state_->sink.lock()) sink->set_local_muted(sid(), false);
}

// Unlike a remote participant's, this SID can change on a rejoin, so it is read under the lock.
std::string LocalParticipant::sid() const { return read(state_, &detail::LocalParticipantState::sid); }
std::string LocalParticipant::identity() const { return read(state_, &detail::LocalParticipantState::identity); }
std::string LocalParticipant::name() const { return read(state_, &detail::LocalParticipantState::name); }
std::string LocalParticipant::metadata() const { return read(state_, &detail::LocalParticipantState::metadata); }
Attributes LocalParticipant::attributes() const { return read(state_, &detail::LocalParticipantState::attributes); }
ParticipantPermissions LocalParticipant::permissions() const {
  return read(state_, &detail::LocalParticipantState::permissions);
}
ConnectionQuality LocalParticipant::connection_quality() const {
  return read(state_, &detail::LocalParticipantState::quality);
}
std::vector<LocalTrackPublication> LocalParticipant::track_publications() const {
  const auto states = read(state_, &detail::LocalParticipantState::publications);
  return {states.begin(), states.end()};
}

// Each alternative of the variant must offer `identity`, or this does not compile.
std::string identity_of(const Participant& participant) {
  return std::visit([](const auto& p) { return p.identity(); }, participant);
}

std::string sid_of(const TrackPublication& publication) {
  return std::visit([](const auto& p) { return p.sid(); }, publication);
}

}  // namespace kest::livekit
