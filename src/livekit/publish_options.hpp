#pragma once
// What the user publishes besides the media: the options of a track and the
// data packets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "livekit/track_types.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_transceiver.hpp"

namespace kest::livekit {

struct VideoEncoding {
  std::uint64_t max_bitrate = 0;  // bits per second
  double max_framerate = 0;
};

// A lower layer of a simulcast video, as the server is told of it. The
// engine sends one layer, the track's own.
struct SimulcastLayer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VideoEncoding encoding;
};

struct TrackPublishOptions {
  TrackSource source = TrackSource::Unknown;
  std::optional<VideoEncoding> video_encoding;
  std::optional<std::uint64_t> audio_max_bitrate;
  bool simulcast = true;
  std::vector<SimulcastLayer> simulcast_layers;
  bool dtx = true;
  bool red = true;
  rtc::VideoCodec video_codec = rtc::VideoCodec::VP8;
  // The engine's number; none lets it choose by source.
  std::optional<std::int32_t> degradation_preference;
  std::string stream;
  rtc::VideoEncoderBackend encoder_backend = rtc::VideoEncoderBackend::Auto;
  // The size the video source announces, for the server.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The largest data packet sent or taken, with its envelope.
inline constexpr std::size_t max_data_packet = 64 * 1024 - 1;

struct DataPacketOut {
  std::string payload;
  std::string topic;
  bool reliable = true;
  std::vector<std::string> destination_identities;  // empty: everyone
};

}  // namespace kest::livekit
