#pragma once
// The session's picture of the room: the room's own record, the user, the
// other participants with their publications, and the active speakers. It
// takes the server's messages about them and tells what changed as session
// events. Written on the session's strand; the snapshots may be read on any
// thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "livekit/events.hpp"
#include "livekit/participant_state.hpp"

namespace kest::livekit {

class RoomModel {
 public:
  using Emit = std::function<void(SessionEvent)>;

  // `auto_subscribe`: the server subscribes every new track by itself.
  RoomModel(std::weak_ptr<detail::RequestSink> sink, Emit emit, bool auto_subscribe);

  // A first join takes the participants silently (the session reports them
  // with Connected); a rejoin reports what differs from before.
  void apply_join(const ::livekit::JoinResponse& join, bool rejoin);
  void apply_update(const ::livekit::ParticipantUpdate& update);
  void apply_room(const ::livekit::Room& room);
  void apply_speakers(const ::livekit::SpeakersChanged& speakers);
  void apply_quality(const ::livekit::ConnectionQualityUpdate& update);
  // The server muted (or unmuted) one of the user's tracks.
  void apply_local_mute(const ::livekit::MuteTrackRequest& mute);
  // A data packet as the session's event: user packets only.
  std::optional<event::DataReceived> data_event(::livekit::DataPacket packet, DataKind kind) const;

  // The user's publications, kept by the session's publishing.
  LocalTrackPublication add_local_publication(const ::livekit::TrackInfo& info);
  std::optional<LocalTrackPublication> remove_local_publication(const std::string& sid);
  std::optional<LocalTrackPublication> local_publication(const std::string& sid) const;
  // The publication's track was published again (after a full rejoin): its
  // new SID and the server's record; the user's mute state stays.
  void republish_local(const LocalTrackPublication& publication, const ::livekit::TrackInfo& info);
  void set_local_muted(const LocalTrackPublication& publication, bool muted);

  // Snapshots.
  std::string room_name() const;
  std::string room_sid() const;
  std::string metadata() const;
  LocalParticipant local() const { return LocalParticipant(local_); }
  std::vector<RemoteParticipant> remote_participants() const;
  std::optional<RemoteParticipant> remote_by_sid(const std::string& sid) const;
  std::optional<RemoteParticipant> remote_by_identity(const std::string& identity) const;
  // The participant with this SID, the user included.
  std::optional<Participant> participant_by_sid(const std::string& sid) const;

 private:
  using RemotePtr = std::shared_ptr<detail::RemoteParticipantState>;
  using PublicationPtr = std::shared_ptr<detail::RemotePublicationState>;

  void take_room(const ::livekit::Room& room, bool report);
  // A participant's new record: added, changed or gone, with its events.
  void take_info(const ::livekit::ParticipantInfo& info, bool report);
  void take_local_info(const ::livekit::ParticipantInfo& info, bool report);
  RemotePtr add_remote(const ::livekit::ParticipantInfo& info, bool report);
  void change_remote(const RemotePtr& remote, const ::livekit::ParticipantInfo& info);
  void remove_remote(const RemotePtr& remote, bool report);
  void sync_publications(const RemotePtr& remote, const ::livekit::ParticipantInfo& info, bool report);
  RemotePtr find_sid(const std::string& sid) const;

  const std::weak_ptr<detail::RequestSink> sink_;
  const Emit emit_;
  const bool auto_subscribe_;
  const std::shared_ptr<detail::LocalParticipantState> local_ = std::make_shared<detail::LocalParticipantState>();

  mutable std::mutex lock_;  // the fields below
  std::string room_name_;
  std::string room_sid_;
  std::string metadata_;
  std::vector<RemotePtr> remotes_;  // in order of arrival
  // The same participants by SID and by identity, so that a change costs
  // the same in a room of thousands as in a room of two.
  std::unordered_map<std::string, RemotePtr> by_sid_;
  std::unordered_map<std::string, RemotePtr> by_identity_;

  // Strand only: the speakers' levels by SID.
  std::map<std::string, float> speaker_levels_;
};

}  // namespace kest::livekit
