/*
 * Puts typed calls in front of the bridge's engine factory. The constructor sets up log forwarding
 * and then creates the shared bridge handle. The const methods go through that handle, wrap the
 * engine objects they get back and turn codec and capability records into this side's types.
 */
#include "rtc/peer_connection_factory.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/log/log.hpp"
#include "rtc/engine_log.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

// Lowers only the given name, and only its ASCII letters, so the table entries must stay in lower
// case. "HEVC" and "h265" both give H265; lengths must agree too, so "vp90" finds nothing.
std::optional<VideoCodec> video_codec_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, VideoCodec>, 6> names = {{
      {"vp8", VideoCodec::VP8},
      {"vp9", VideoCodec::VP9},
      {"av1", VideoCodec::AV1},
      {"h264", VideoCodec::H264},
      {"h265", VideoCodec::H265},
      {"hevc", VideoCodec::H265},
  }};
  for (const auto& [known, codec] : names) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (std::ranges::equal(name, known, [&](char a, char b) { return lower(a) == b; })) return codec;
  }
  return std::nullopt;
}

}  // namespace

PeerConnectionFactory::PeerConnectionFactory(bool zero_playout_delay, bool enable_warp) {
  // Must come before the creation, so that what the engine logs while making the factory is
  // already forwarded.
  ensure_engine_log_forwarding();
  handle_ = bridge::PeerConnectionFactory::create(zero_playout_delay, enable_warp);
}

std::expected<PeerConnection, RtcError> PeerConnectionFactory::create_peer_connection(
    const RtcConfiguration& configuration) const {
  return PeerConnection::create(take(handle_), configuration);
}

RtcVideoTrack PeerConnectionFactory::create_video_track(std::string_view label, const NativeVideoSource& source) const {
  return RtcVideoTrack(take(handle_).create_video_track(std::string(label), take(source.handle()).engine_source()));
}

RtcAudioTrack PeerConnectionFactory::create_audio_track(std::string_view label, const NativeAudioSource& source) const {
  return RtcAudioTrack(take(handle_).create_audio_track(std::string(label), take(source.handle()).engine_source()));
}

RtcAudioTrack PeerConnectionFactory::create_device_audio_track(std::string_view label) const {
  return RtcAudioTrack(take(handle_).create_device_audio_track(std::string(label)));
}

RtpCapabilities PeerConnectionFactory::rtp_sender_capabilities(MediaType media_type) const {
  return typed_rtp_capabilities(take(handle_).rtp_sender_capabilities(static_cast<std::int32_t>(media_type)));
}

std::vector<VideoCodec> PeerConnectionFactory::video_encoder_codecs(VideoEncoderBackend backend) const {
  std::vector<VideoCodec> codecs;
  for (const auto& name : take(handle_).video_encoder_codecs(backend)) {
    // Duplicates are kept: the names "H265" and "HEVC" together yield H265 twice.
    if (auto codec = video_codec_named(name)) {
      codecs.push_back(*codec);
    } else {
      log::warn("libwebrtc::peer_connection_factory", "ignoring unrecognized video encoder codec {}", name);
    }
  }
  return codecs;
}

std::string_view to_string(VideoCodec codec) {
  // Indexed by the enum's number, so the order must follow VideoCodec: H264 is 3 and names[3] is
  // "H264". A new codec needs its name at the matching place.
  static constexpr std::array<std::string_view, 5> names = {"VP8", "VP9", "AV1", "H264", "H265"};
  return names[static_cast<std::size_t>(codec)];
}

}  // namespace kest::rtc
