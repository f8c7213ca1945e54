#pragma once
// The records behind the participant and publication handles. The session's
// strand writes them; handles read them from any thread. Each record has one
// short lock, never held together with another.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "livekit/participant.hpp"
#include "livekit/remote_track.hpp"
#include "livekit/protocol/livekit_models.pb.h"
#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::livekit::detail {

// Where a handle's requests go: the session, while it lives.
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  // Any thread; sent from the session's strand in call order.
  virtual void send_request(::livekit::SignalRequest request) = 0;
  // Any thread; the user's published track stops or resumes sending.
  virtual void set_local_muted(const std::string& sid, bool muted) = 0;
};

struct TrackDescription {
  std::string name;
  TrackSource source = TrackSource::Unknown;
  TrackKind kind = TrackKind::Audio;
  bool muted = false;
  TrackDimensions dimensions;
};

TrackDescription describe(const ::livekit::TrackInfo& info);
ParticipantPermissions permissions_of(const ::livekit::ParticipantPermission& permission);

struct RemotePublicationState {
  RemotePublicationState(std::string sid, std::string participant_sid, std::weak_ptr<RequestSink> sink)
      : sid(std::move(sid)), participant_sid(std::move(participant_sid)), sink(std::move(sink)) {}

  const std::string sid;
  const std::string participant_sid;
  const std::weak_ptr<RequestSink> sink;

  mutable std::mutex lock;
  TrackDescription track;
  bool subscribed = false;
  VideoQuality quality = VideoQuality::High;
  std::optional<RemoteTrack> remote_track;  // while the subscriber receives it
};

struct RemoteParticipantState {
  RemoteParticipantState(std::string sid, std::string identity) : sid(std::move(sid)), identity(std::move(identity)) {}

  const std::string sid;
  const std::string identity;

  mutable std::mutex lock;
  std::string name;
  std::string metadata;
  Attributes attributes;
  ParticipantPermissions permissions;
  ConnectionQuality quality = ConnectionQuality::Good;
  std::vector<std::shared_ptr<RemotePublicationState>> publications;
  std::uint32_t version = 0;  // of the last update taken; older ones are stale
  bool active = false;
};

// One of the user's publications. It outlives a full rejoin, which
// publishes its track again under a new SID.
struct LocalPublicationState {
  LocalPublicationState(std::string sid, std::weak_ptr<RequestSink> sink)
      : sink(std::move(sink)), sid(std::move(sid)) {}

  const std::weak_ptr<RequestSink> sink;
  mutable std::mutex lock;
  std::string sid;
  TrackDescription track;
};

// The user's record outlives a full rejoin, which gives it a new SID.
struct LocalParticipantState {
  mutable std::mutex lock;
  std::string sid;
  std::string identity;
  std::string name;
  std::string metadata;
  Attributes attributes;
  ParticipantPermissions permissions;
  ConnectionQuality quality = ConnectionQuality::Good;
  std::vector<std::shared_ptr<LocalPublicationState>> publications;
};

}  // namespace kest::livekit::detail
