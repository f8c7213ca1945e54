#pragma once
// What a media session reports, in the order it happens, on its event
// stream. Participants and publications are the session's own handles, so a
// reader sees their state as it is when it reads them.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "livekit/participant.hpp"
#include "livekit/remote_track.hpp"
#include "livekit/track_types.hpp"

namespace kest::livekit {

namespace event {

// The session is joined; the participants already present with their tracks.
struct Connected {
  std::vector<RemoteParticipant> participants;
};
struct ParticipantConnected {
  RemoteParticipant participant;
};
// Its media connection is up.
struct ParticipantActive {
  RemoteParticipant participant;
};
struct ParticipantDisconnected {
  RemoteParticipant participant;
};
struct LocalTrackPublished {
  LocalTrackPublication publication;
};
struct LocalTrackUnpublished {
  LocalTrackPublication publication;
};
// Another participant subscribed to one of the user's tracks.
struct LocalTrackSubscribed {
  std::string track_sid;
};
struct TrackPublished {
  RemoteTrackPublication publication;
  RemoteParticipant participant;
};
struct TrackSubscribed {
  RemoteTrack track;
  RemoteTrackPublication publication;
  RemoteParticipant participant;
};
struct TrackUnsubscribed {
  RemoteTrack track;
  RemoteTrackPublication publication;
  RemoteParticipant participant;
};
struct TrackUnpublished {
  RemoteTrackPublication publication;
  RemoteParticipant participant;
};
struct TrackSubscriptionFailed {
  RemoteParticipant participant;
  std::string track_sid;
  std::string error;
};
struct TrackMuted {
  Participant participant;
  TrackPublication publication;
};
struct TrackUnmuted {
  Participant participant;
  TrackPublication publication;
};
struct RoomMetadataChanged {
  std::string old_metadata;
  std::string metadata;
};
struct ParticipantMetadataChanged {
  Participant participant;
  std::string old_metadata;
  std::string metadata;
};
struct ParticipantNameChanged {
  Participant participant;
  std::string old_name;
  std::string name;
};
// The attributes that changed, with their new values (empty: removed).
struct ParticipantAttributesChanged {
  Participant participant;
  Attributes changed;
};
struct ParticipantPermissionsChanged {
  Participant participant;
  ParticipantPermissions permissions;
};
// Loudest first; the user included.
struct ActiveSpeakersChanged {
  std::vector<Participant> speakers;
};
struct ConnectionQualityChanged {
  Participant participant;
  ConnectionQuality quality;
};
struct DataReceived {
  std::string payload;
  std::optional<std::string> topic;
  // The identity the media server stamped; empty when nobody sent it (the
  // server itself). `participant` is that participant when it is known.
  std::string sender_identity;
  std::optional<RemoteParticipant> participant;
  DataKind kind = DataKind::Reliable;
};
struct Reconnecting {};
struct Reconnected {};
// The session is over; the protocol's disconnect reason. The stream ends
// after it.
struct Disconnected {
  int reason = disconnect_reason::unknown;
};
struct ConnectionStateChanged {
  ConnectionState state;
};

}  // namespace event

using SessionEvent =
    std::variant<event::Connected, event::ParticipantConnected, event::ParticipantActive,
                 event::ParticipantDisconnected, event::LocalTrackPublished, event::LocalTrackUnpublished,
                 event::LocalTrackSubscribed, event::TrackPublished, event::TrackSubscribed, event::TrackUnsubscribed,
                 event::TrackUnpublished, event::TrackSubscriptionFailed, event::TrackMuted, event::TrackUnmuted,
                 event::RoomMetadataChanged, event::ParticipantMetadataChanged, event::ParticipantNameChanged,
                 event::ParticipantAttributesChanged, event::ParticipantPermissionsChanged,
                 event::ActiveSpeakersChanged, event::ConnectionQualityChanged, event::DataReceived,
                 event::Reconnecting, event::Reconnected, event::Disconnected, event::ConnectionStateChanged>;

}  // namespace kest::livekit
