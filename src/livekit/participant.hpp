#pragma once
// The people and tracks of a media session, as shared handles over the
// session's own records: copies are cheap, reads take a snapshot under the
// record's lock and may happen on any thread while the session's strand
// changes the records.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "livekit/remote_track.hpp"
#include "livekit/track_types.hpp"

namespace kest::livekit {

namespace detail {
struct RemotePublicationState;
struct RemoteParticipantState;
struct LocalPublicationState;
struct LocalParticipantState;
}  // namespace detail

using Attributes = std::map<std::string, std::string>;

class RemoteTrackPublication {
 public:
  explicit RemoteTrackPublication(std::shared_ptr<detail::RemotePublicationState> state) : state_(std::move(state)) {}

  std::string sid() const;
  std::string name() const;
  TrackSource source() const;
  TrackKind kind() const;
  bool muted() const;
  // The published picture size the server reports, for video.
  TrackDimensions dimensions() const;
  // Whether the session asks the server for this track.
  bool subscribed() const;
  VideoQuality video_quality() const;
  // The track while the subscriber receives it.
  std::optional<RemoteTrack> track() const;

  // Requests to the server, sent in call order from the session's strand;
  // their outcome arrives as events. Any thread.
  void set_subscribed(bool subscribed) const;
  void set_video_quality(VideoQuality quality) const;

  bool operator==(const RemoteTrackPublication& other) const { return state_ == other.state_; }
  const std::shared_ptr<detail::RemotePublicationState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::RemotePublicationState> state_;
};

class RemoteParticipant {
 public:
  explicit RemoteParticipant(std::shared_ptr<detail::RemoteParticipantState> state) : state_(std::move(state)) {}

  std::string sid() const;
  std::string identity() const;
  std::string name() const;
  std::string metadata() const;
  Attributes attributes() const;
  ParticipantPermissions permissions() const;
  ConnectionQuality connection_quality() const;
  // In the order the server listed them.
  std::vector<RemoteTrackPublication> track_publications() const;
  std::optional<RemoteTrackPublication> track_publication(const std::string& sid) const;

  bool operator==(const RemoteParticipant& other) const { return state_ == other.state_; }
  const std::shared_ptr<detail::RemoteParticipantState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::RemoteParticipantState> state_;
};

class LocalTrackPublication {
 public:
  explicit LocalTrackPublication(std::shared_ptr<detail::LocalPublicationState> state) : state_(std::move(state)) {}

  std::string sid() const;
  std::string name() const;
  TrackSource source() const;
  TrackKind kind() const;
  bool muted() const;
  // A muted track stays published and sends nothing. Any thread; the
  // session reports the change as TrackMuted or TrackUnmuted.
  void mute() const;
  void unmute() const;

  bool operator==(const LocalTrackPublication& other) const { return state_ == other.state_; }
  const std::shared_ptr<detail::LocalPublicationState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::LocalPublicationState> state_;
};

// The user in the session. Its publishing operations live on Session.
class LocalParticipant {
 public:
  explicit LocalParticipant(std::shared_ptr<detail::LocalParticipantState> state) : state_(std::move(state)) {}

  std::string sid() const;
  std::string identity() const;
  std::string name() const;
  std::string metadata() const;
  Attributes attributes() const;
  ParticipantPermissions permissions() const;
  ConnectionQuality connection_quality() const;
  std::vector<LocalTrackPublication> track_publications() const;

  bool operator==(const LocalParticipant& other) const { return state_ == other.state_; }
  const std::shared_ptr<detail::LocalParticipantState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::LocalParticipantState> state_;
};

// Either side of the session, for events that concern both.
using Participant = std::variant<LocalParticipant, RemoteParticipant>;
using TrackPublication = std::variant<LocalTrackPublication, RemoteTrackPublication>;

std::string identity_of(const Participant& participant);
std::string sid_of(const TrackPublication& publication);

}  // namespace kest::livekit
