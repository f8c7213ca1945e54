/*
 * Applies the server's messages to a locally kept picture of the room and emits an event for what
 * changed. Messages about participants pass through take_info, which routes each entry to the
 * user's own record or to adding, changing or removing a remote one. The three remote indexes and
 * the room's texts are guarded by lock_, each participant and publication record by its own lock,
 * and those locks are released before emit_ runs, so a handler may call back into the getters. The
 * speaker levels have no lock and the publication lists are read, compared and stored in separate
 * steps, so the applying methods must run one at a time.
 */
#include "livekit/room_model.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/log/log.hpp"

namespace kest::livekit {

namespace {

constexpr std::string_view room_model_log_target = "kest::livekit";

Attributes attributes_of(const ::livekit::ParticipantInfo& info) {
  return {info.attributes().begin(), info.attributes().end()};
}

// The attributes whose values differ, removed ones with an empty value.
Attributes changed_attributes(const Attributes& before, const Attributes& after) {
  // With before {a:1, b:2} and after {b:3, c:4} the result is {b:3, c:4, a:""}. A removed key and
  // one set to an empty value therefore look the same to the listener.
  Attributes changed;
  for (const auto& [key, value] : after) {
    const auto old = before.find(key);
    if (old == before.end() || old->second != value) changed[key] = value;
  }
  for (const auto& [key, value] : before)
    if (!after.contains(key)) changed[key] = "";
  return changed;
}

// Good is also the answer for a number this build's enumeration does not know, which protobuf lets
// through from a newer server.
ConnectionQuality quality_of(::livekit::ConnectionQuality quality) {
  switch (quality) {
    case ::livekit::POOR:
      return ConnectionQuality::Poor;
    case ::livekit::EXCELLENT:
      return ConnectionQuality::Excellent;
    case ::livekit::LOST:
      return ConnectionQuality::Lost;
    default:
      return ConnectionQuality::Good;
  }
}

}  // namespace

// auto_subscribe becomes the initial subscribed flag of each remote publication that
// sync_publications creates.
RoomModel::RoomModel(std::weak_ptr<detail::RequestSink> sink, Emit emit, bool auto_subscribe)
    : sink_(std::move(sink)), emit_(std::move(emit)), auto_subscribe_(auto_subscribe) {}

// ---- snapshots ----

std::string RoomModel::room_name() const {
  // The returned string is copied before the guard unlocks, so a caller never reads it while
  // take_room replaces it.
  std::lock_guard lock(lock_);
  return room_name_;
}

std::string RoomModel::room_sid() const {
  std::lock_guard lock(lock_);
  return room_sid_;
}

std::string RoomModel::metadata() const {
  std::lock_guard lock(lock_);
  return metadata_;
}

std::vector<RemoteParticipant> RoomModel::remote_participants() const {
  std::lock_guard lock(lock_);
  // The list is a snapshot in order of arrival, but its handles share the live records, so what
  // they show can change afterwards.
  return {remotes_.begin(), remotes_.end()};
}

// Null when the SID is not listed. The shared pointer keeps the record alive after the lock is
// gone, though it may have left the indexes by then; remove_remote checks for that itself.
RoomModel::RemotePtr RoomModel::find_sid(const std::string& sid) const {
  std::lock_guard lock(lock_);
  const auto found = by_sid_.find(sid);
  return found == by_sid_.end() ? nullptr : found->second;
}

std::optional<RemoteParticipant> RoomModel::remote_by_sid(const std::string& sid) const {
  if (auto remote = find_sid(sid)) return RemoteParticipant(remote);
  return std::nullopt;
}

std::optional<RemoteParticipant> RoomModel::remote_by_identity(const std::string& identity) const {
  std::lock_guard lock(lock_);
  const auto found = by_identity_.find(identity);
  if (found == by_identity_.end()) return std::nullopt;
  return RemoteParticipant(found->second);
}

std::optional<Participant> RoomModel::participant_by_sid(const std::string& sid) const {
  // An empty SID must not match the user, whose own SID could be empty too.
  if (!sid.empty() && local().sid() == sid) return Participant(local());
  if (auto remote = remote_by_sid(sid)) return Participant(*remote);
  return std::nullopt;
}

// ---- join and updates ----

void RoomModel::apply_join(const ::livekit::JoinResponse& join, bool rejoin) {
  // On a first join rejoin is false and the lists fill without events; on a rejoin the differences
  // are reported. The user's info is taken before the others because take_info compares every
  // entry with the user's SID and identity.
  take_room(join.room(), rejoin);
  take_local_info(join.participant(), rejoin);
  if (rejoin) {
    // Whoever is not in the new list left while the session was away.
    std::unordered_set<std::string> present;
    present.reserve(static_cast<std::size_t>(join.other_participants_size()));
    for (const auto& info : join.other_participants()) present.insert(info.sid());
    // Collected first and removed afterwards, since remove_remote takes lock_ itself and erases
    // from remotes_, which would invalidate this loop.
    std::vector<RemotePtr> gone;
    {
      std::lock_guard lock(lock_);
      for (const auto& remote : remotes_)
        if (!present.contains(remote->sid)) gone.push_back(remote);
    }
    for (const auto& remote : gone) remove_remote(remote, true);
    // Speaker messages carry only changes, so someone who fell silent during the gap would
    // otherwise stay listed as speaking.
    speaker_levels_.clear();
  }
  for (const auto& info : join.other_participants()) take_info(info, rejoin);
}

void RoomModel::apply_update(const ::livekit::ParticipantUpdate& update) {
  for (const auto& info : update.participants()) take_info(info, true);
}

void RoomModel::apply_room(const ::livekit::Room& room) { take_room(room, true); }

void RoomModel::take_room(const ::livekit::Room& room, bool report) {
  std::string old_metadata;
  {
    std::lock_guard lock(lock_);
    // An empty name or SID keeps the known one, while metadata is replaced even by an empty text:
    // going from "x" to "" is a change and is reported.
    if (!room.name().empty()) room_name_ = room.name();
    if (!room.sid().empty()) room_sid_ = room.sid();
    old_metadata = std::exchange(metadata_, room.metadata());
  }
  if (report && old_metadata != room.metadata())
    emit_(event::RoomMetadataChanged{.old_metadata = std::move(old_metadata), .metadata = room.metadata()});
}

void RoomModel::take_info(const ::livekit::ParticipantInfo& info, bool report) {
  if (info.sid().empty()) return;
  // Identity is compared as well because the user's SID may be a new one; an empty identity
  // matches nobody.
  if (info.sid() == local().sid() || (info.identity() == local().identity() && !local().identity().empty()))
    return take_local_info(info, report);
  auto remote = find_sid(info.sid());
  // A departure of someone not listed is ignored, so a repeated one does no harm.
  if (info.state() == ::livekit::ParticipantInfo::DISCONNECTED) {
    if (remote) remove_remote(remote, report);
    return;
  }
  if (!remote) {
    // One identity is one participant: an old record of it is gone.
    if (auto old = remote_by_identity(info.identity())) remove_remote(old->state(), report);
    // The old record is removed before this, so listeners hear that the identity disconnected
    // before they hear that it connected.
    add_remote(info, report);
    return;
  }
  {
    std::lock_guard lock(remote->lock);
    // Drops updates that arrive late: with version 5 held, 4 is ignored, while 5 and 6 are
    // applied. Version 0 skips the comparison.
    if (info.version() != 0 && info.version() < remote->version) return;
  }
  // Runs after the block above has released the record's lock, which change_remote takes again.
  change_remote(remote, info);
}

// The tracks in the info are not read: the user's publications come and go through
// add_local_publication and remove_local_publication.
void RoomModel::take_local_info(const ::livekit::ParticipantInfo& info, bool report) {
  const LocalParticipant participant = local();
  std::string old_name, old_metadata;
  Attributes old_attributes;
  ParticipantPermissions old_permissions;
  const Attributes attributes = attributes_of(info);
  const ParticipantPermissions permissions = detail::permissions_of(info.permission());
  {
    std::lock_guard lock(local_->lock);
    local_->sid = info.sid();
    if (!info.identity().empty()) local_->identity = info.identity();
    old_name = std::exchange(local_->name, info.name());
    old_metadata = std::exchange(local_->metadata, info.metadata());
    old_attributes = std::exchange(local_->attributes, attributes);
    old_permissions = std::exchange(local_->permissions, permissions);
  }
  // The user is never one of the others, even when a join names, as the
  // user's, the SID or identity of a participant already listed.
  if (auto stale = find_sid(info.sid()); stale && !info.sid().empty()) remove_remote(stale, report);
  // The identity is read back from the record because the info may have left it empty, in which
  // case the earlier one still counts.
  if (const std::string identity = local().identity(); !identity.empty())
    if (auto stale = remote_by_identity(identity)) remove_remote(stale->state(), report);
  // The values are stored by now either way; a first join only keeps quiet about them.
  if (!report) return;
  if (old_name != info.name())
    emit_(event::ParticipantNameChanged{.participant = participant, .old_name = old_name, .name = info.name()});
  if (old_metadata != info.metadata())
    emit_(event::ParticipantMetadataChanged{
        .participant = participant, .old_metadata = old_metadata, .metadata = info.metadata()});
  if (auto changed = changed_attributes(old_attributes, attributes); !changed.empty())
    emit_(event::ParticipantAttributesChanged{.participant = participant, .changed = std::move(changed)});
  if (old_permissions != permissions)
    emit_(event::ParticipantPermissionsChanged{.participant = participant, .permissions = permissions});
}

RoomModel::RemotePtr RoomModel::add_remote(const ::livekit::ParticipantInfo& info, bool report) {
  auto remote = std::make_shared<detail::RemoteParticipantState>(info.sid(), info.identity());
  {
    // The record is filled before it enters the indexes, so no getter can find a half-made
    // participant.
    std::lock_guard lock(remote->lock);
    remote->name = info.name();
    remote->metadata = info.metadata();
    remote->attributes = attributes_of(info);
    remote->permissions = detail::permissions_of(info.permission());
    remote->version = info.version();
    // Someone who arrives already active gets no ParticipantActive event; change_remote emits that
    // one for a later transition.
    remote->active = info.state() == ::livekit::ParticipantInfo::ACTIVE;
  }
  {
    std::lock_guard lock(lock_);
    remotes_.push_back(remote);
    by_sid_[remote->sid] = remote;
    by_identity_[remote->identity] = remote;
  }
  // Sent before sync_publications, so a participant is announced ahead of its tracks.
  if (report) emit_(event::ParticipantConnected{RemoteParticipant(remote)});
  sync_publications(remote, info, report);
  return remote;
}

void RoomModel::change_remote(const RemotePtr& remote, const ::livekit::ParticipantInfo& info) {
  const RemoteParticipant participant(remote);
  const Attributes attributes = attributes_of(info);
  const ParticipantPermissions permissions = detail::permissions_of(info.permission());
  const bool active = info.state() == ::livekit::ParticipantInfo::ACTIVE;
  std::string old_name, old_metadata;
  Attributes old_attributes;
  ParticipantPermissions old_permissions;
  bool was_active = false;
  {
    // Old values are swapped out under the lock and compared after it, so the events below run
    // unlocked and handlers already see the new state.
    std::lock_guard lock(remote->lock);
    remote->version = info.version();
    old_name = std::exchange(remote->name, info.name());
    old_metadata = std::exchange(remote->metadata, info.metadata());
    old_attributes = std::exchange(remote->attributes, attributes);
    old_permissions = std::exchange(remote->permissions, permissions);
    was_active = std::exchange(remote->active, active);
  }
  if (old_name != info.name())
    emit_(event::ParticipantNameChanged{.participant = participant, .old_name = old_name, .name = info.name()});
  if (old_metadata != info.metadata())
    emit_(event::ParticipantMetadataChanged{
        .participant = participant, .old_metadata = old_metadata, .metadata = info.metadata()});
  if (auto changed = changed_attributes(old_attributes, attributes); !changed.empty())
    emit_(event::ParticipantAttributesChanged{.participant = participant, .changed = std::move(changed)});
  if (old_permissions != permissions)
    emit_(event::ParticipantPermissionsChanged{.participant = participant, .permissions = permissions});
  // Only the step from inactive to active is told; falling back emits nothing, but allows a later
  // event.
  if (active && !was_active) emit_(event::ParticipantActive{participant});
  sync_publications(remote, info, true);
}

void RoomModel::sync_publications(const RemotePtr& remote, const ::livekit::ParticipantInfo& info, bool report) {
  const RemoteParticipant participant(remote);
  std::vector<PublicationPtr> before;
  {
    std::lock_guard lock(remote->lock);
    before = remote->publications;
  }
  // Tracks are matched by SID. With A and B before and B and C in the info, the new list is B, C,
  // and the events are TrackPublished for C and TrackUnpublished for A. An info without tracks
  // unpublishes everything.
  std::vector<PublicationPtr> after;
  // Events wait here until the new list is stored, so a handler that reads the publications finds
  // the result and not the old list.
  std::vector<SessionEvent> events;
  for (const auto& track : info.tracks()) {
    const auto description = detail::describe(track);
    // The projection works on shared pointers because std::invoke dereferences them for a member
    // pointer.
    const auto old = std::ranges::find(before, track.sid(), &detail::RemotePublicationState::sid);
    if (old == before.end()) {
      auto publication = std::make_shared<detail::RemotePublicationState>(track.sid(), remote->sid, sink_);
      publication->track = description;
      publication->subscribed = auto_subscribe_;
      after.push_back(publication);
      // report is tested here alone: it is false only for a participant just added, whose earlier
      // list is empty, so no mute or unpublish event can arise.
      if (report) events.push_back(event::TrackPublished{RemoteTrackPublication(publication), participant});
      continue;
    }
    bool was_muted = false;
    {
      std::lock_guard lock((*old)->lock);
      was_muted = std::exchange((*old)->track, description).muted;
    }
    // The existing record is kept, so handles already given out stay current and its subscribed
    // flag survives the update.
    after.push_back(*old);
    const RemoteTrackPublication publication(*old);
    if (description.muted && !was_muted) events.push_back(event::TrackMuted{participant, publication});
    if (!description.muted && was_muted) events.push_back(event::TrackUnmuted{participant, publication});
  }
  for (const auto& old : before)
    if (std::ranges::find(after, old) == after.end())
      events.push_back(event::TrackUnpublished{RemoteTrackPublication(old), participant});
  {
    std::lock_guard lock(remote->lock);
    remote->publications = std::move(after);
  }
  for (auto& event : events) emit_(std::move(event));
}

void RoomModel::remove_remote(const RemotePtr& remote, bool report) {
  {
    std::lock_guard lock(lock_);
    const auto indexed = by_sid_.find(remote->sid);
    // A record already removed, or replaced under the same SID, stops here, so a departure is
    // reported at most once. Passing this check also means the record is in remotes_, since
    // add_remote enters it in both, and the erase below needs it to be found.
    if (indexed == by_sid_.end() || indexed->second != remote) return;
    by_sid_.erase(indexed);
    if (const auto named = by_identity_.find(remote->identity); named != by_identity_.end() && named->second == remote)
      by_identity_.erase(named);
    // Leaving is rarer than anything else; the vector keeps the order of arrival.
    remotes_.erase(std::ranges::find(remotes_, remote));
  }
  std::vector<PublicationPtr> publications;
  {
    std::lock_guard lock(remote->lock);
    publications = std::move(remote->publications);
    // A moved-from vector has no specified content; clearing it makes sure that handles still held
    // show no publications.
    remote->publications.clear();
  }
  // Emits no speaker event of its own; the participant is simply missing from the next
  // ActiveSpeakersChanged.
  speaker_levels_.erase(remote->sid);
  if (!report) return;
  const RemoteParticipant participant(remote);
  // Tracks are reported gone before their participant, the reverse of the order on arrival.
  for (const auto& publication : publications)
    emit_(event::TrackUnpublished{RemoteTrackPublication(publication), participant});
  emit_(event::ParticipantDisconnected{participant});
}

// ---- speakers, quality, mutes ----

void RoomModel::apply_speakers(const ::livekit::SpeakersChanged& speakers) {
  // The server tells only what changed: a speaker's new level, or that it
  // stopped speaking.
  for (const auto& speaker : speakers.speakers()) {
    if (speaker.active())
      speaker_levels_[speaker.sid()] = speaker.level();
    else
      speaker_levels_.erase(speaker.sid());
  }
  // Loudest first. If A was at 0.2 and B at 0.7, and the message stops A and puts C at 0.4, the
  // result is B, C. Equal levels keep the map's order.
  std::vector<std::pair<float, std::string>> ordered;
  for (const auto& [sid, level] : speaker_levels_) ordered.emplace_back(level, sid);
  std::ranges::stable_sort(ordered, std::ranges::greater{}, &std::pair<float, std::string>::first);
  event::ActiveSpeakersChanged changed;
  // A SID that belongs to nobody listed is skipped but keeps its level, so it can appear in a
  // later event once its participant is known.
  for (const auto& [level, sid] : ordered)
    if (auto participant = participant_by_sid(sid)) changed.speakers.push_back(std::move(*participant));
  // Emitted even when the list is empty, which is how listeners learn that nobody speaks any more.
  emit_(std::move(changed));
}

void RoomModel::apply_quality(const ::livekit::ConnectionQualityUpdate& update) {
  for (const auto& info : update.updates()) {
    const ConnectionQuality quality = quality_of(info.quality());
    if (!info.participant_sid().empty() && info.participant_sid() == local().sid()) {
      {
        std::lock_guard lock(local_->lock);
        // An unchanged quality emits nothing; continuing from here also releases the lock.
        if (std::exchange(local_->quality, quality) == quality) continue;
      }
      emit_(event::ConnectionQualityChanged{local(), quality});
    } else if (auto remote = find_sid(info.participant_sid())) {
      {
        std::lock_guard lock(remote->lock);
        if (std::exchange(remote->quality, quality) == quality) continue;
      }
      emit_(event::ConnectionQualityChanged{RemoteParticipant(remote), quality});
    }
  }
}

void RoomModel::apply_local_mute(const ::livekit::MuteTrackRequest& mute) {
  auto publication = local_publication(mute.sid());
  if (!publication) return;
  bool was_muted = false;
  {
    std::lock_guard lock(publication->state()->lock);
    was_muted = std::exchange(publication->state()->track.muted, mute.muted());
  }
  // Shares the stored flag with set_local_muted: if both carry the same change, the first emits
  // the event and the second finds nothing new.
  if (was_muted == mute.muted()) return;
  if (mute.muted())
    emit_(event::TrackMuted{local(), *publication});
  else
    emit_(event::TrackUnmuted{local(), *publication});
}

// ---- the user's publications ----

LocalTrackPublication RoomModel::add_local_publication(const ::livekit::TrackInfo& info) {
  auto publication = std::make_shared<detail::LocalPublicationState>(info.sid(), sink_);
  publication->track = detail::describe(info);
  std::lock_guard lock(local_->lock);
  local_->publications.push_back(publication);
  return LocalTrackPublication(publication);
}

std::optional<LocalTrackPublication> RoomModel::remove_local_publication(const std::string& sid) {
  auto publication = local_publication(sid);
  if (!publication) return std::nullopt;
  std::lock_guard lock(local_->lock);
  // Erases by record and not by SID, and does nothing if the record went since the lookup. The
  // returned handle keeps it usable for the caller.
  std::erase(local_->publications, publication->state());
  return publication;
}

std::optional<LocalTrackPublication> RoomModel::local_publication(const std::string& sid) const {
  // A publication's SID is read under its own lock, never within the user's.
  std::vector<std::shared_ptr<detail::LocalPublicationState>> publications;
  {
    std::lock_guard lock(local_->lock);
    publications = local_->publications;
  }
  for (const auto& publication : publications)
    if (LocalTrackPublication(publication).sid() == sid) return LocalTrackPublication(publication);
  return std::nullopt;
}

void RoomModel::republish_local(const LocalTrackPublication& publication, const ::livekit::TrackInfo& info) {
  std::lock_guard lock(publication.state()->lock);
  // The user's own mute outlives the new description: a track muted here stays muted even if the
  // info says otherwise. The record itself is reused with the new SID, so existing handles follow
  // it.
  const bool muted = publication.state()->track.muted;
  publication.state()->sid = info.sid();
  publication.state()->track = detail::describe(info);
  publication.state()->track.muted = muted;
}

void RoomModel::set_local_muted(const LocalTrackPublication& publication, bool muted) {
  {
    std::lock_guard lock(publication.state()->lock);
    // Repeating the current value ends here without an event.
    if (std::exchange(publication.state()->track.muted, muted) == muted) return;
  }
  if (muted)
    emit_(event::TrackMuted{local(), publication});
  else
    emit_(event::TrackUnmuted{local(), publication});
}

// ---- data ----

std::optional<event::DataReceived> RoomModel::data_event(::livekit::DataPacket packet, DataKind kind) const {
  // Only user packets become events; other kinds leave a debug line and give nullopt.
  if (!packet.has_user()) {
    log::debug(room_model_log_target, "data packet of kind {} ignored", static_cast<int>(packet.value_case()));
    return std::nullopt;
  }
  auto* user = packet.mutable_user();
  event::DataReceived received;
  // The packet was taken by value, so its payload can be moved out rather than copied.
  received.payload = std::move(*user->mutable_payload());
  if (user->has_topic()) received.topic = user->topic();
  // The server stamps the sender on the packet; older servers only inside.
  received.sender_identity =
      !packet.participant_identity().empty() ? packet.participant_identity() : user->participant_identity();
  // The participant stays unset when the identity is not among the remote ones, as for someone who
  // already left; sender_identity still names the sender.
  if (!received.sender_identity.empty()) received.participant = remote_by_identity(received.sender_identity);
  received.kind = kind;
  return received;
}

}  // namespace kest::livekit
