#pragma once
// A subscribed remote track: what the subscriber connection receives for one
// publication.

#include <string>
#include <variant>

namespace kest::livekit {

class RemoteVideoTrack {
 public:
  explicit RemoteVideoTrack(std::string sid) : sid_(std::move(sid)) {}
  const std::string& sid() const { return sid_; }

 private:
  std::string sid_;
};

class RemoteAudioTrack {
 public:
  explicit RemoteAudioTrack(std::string sid) : sid_(std::move(sid)) {}
  const std::string& sid() const { return sid_; }

 private:
  std::string sid_;
};

using RemoteTrack = std::variant<RemoteVideoTrack, RemoteAudioTrack>;

}  // namespace kest::livekit
