#pragma once
// The small vocabularies of the session's participants and tracks, with the
// protocol's numbers where they cross the wire.

#include <cstdint>
#include <string_view>

namespace kest::livekit {

enum class TrackSource { Unknown = 0, Camera = 1, Microphone = 2, ScreenShare = 3, ScreenShareAudio = 4 };
enum class TrackKind { Audio = 0, Video = 1 };
enum class VideoQuality { Low = 0, Medium = 1, High = 2 };
enum class ConnectionQuality { Poor = 0, Good = 1, Excellent = 2, Lost = 3 };
enum class DataKind { Reliable = 0, Lossy = 1 };
enum class ConnectionState { Connected, Reconnecting, Disconnected };

// The protocol's disconnect reasons this client reports itself.
namespace disconnect_reason {
inline constexpr int unknown = 0;
inline constexpr int client_initiated = 1;
inline constexpr int join_failure = 7;
inline constexpr int signal_close = 9;
}  // namespace disconnect_reason

struct ParticipantPermissions {
  bool can_subscribe = false;
  bool can_publish = false;
  bool can_publish_data = false;
  bool can_update_metadata = false;
  bool hidden = false;
  bool operator==(const ParticipantPermissions&) const = default;
};

// A video track's published picture size; zero when the server gave none.
struct TrackDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TrackDimensions&) const = default;
};

std::string_view to_string(TrackSource source);

}  // namespace kest::livekit
