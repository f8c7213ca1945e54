#pragma once
// Pinning a video sender to one encoder backend: the format parameter that
// names the backend, and the selector that keeps steering the engine's
// encoder choice back to it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/codec/video_codec.hpp"

namespace kest::rtc::bridge {

enum class VideoEncoderBackend : std::uint32_t {
  Auto = 0,
  Software = 1,
  Hardware = 2,
  Nvenc = 3,
  Vaapi = 4,
  VideoToolbox = 5,
  Preencoded = 6,
};

inline constexpr std::string_view kEncoderBackendParameter = "x-livekit-video-encoder-backend";

// The parameter text; every number above 5 names "preencoded".
std::string_view video_encoder_backend_name(VideoEncoderBackend backend);
// The pinned backend of a format; none without the parameter or for "auto"
// and unknown values (compared exactly).
std::optional<VideoEncoderBackend> read_video_encoder_backend(const engine::SdpVideoFormat& format);
// The format with the parameter set to the backend's text.
engine::SdpVideoFormat with_video_encoder_backend(engine::SdpVideoFormat format, VideoEncoderBackend backend);

// The engine's encoder selector for a pinned backend. The engine calls it
// from its encoding thread only.
class FixedVideoEncoderSelector final : public engine::VideoEncoderFactory::EncoderSelectorInterface {
 public:
  explicit FixedVideoEncoderSelector(VideoEncoderBackend backend) : backend_(backend) {}

  void on_current_encoder(const engine::SdpVideoFormat& format) override;
  // Each answers the format to switch to, or none.
  std::optional<engine::SdpVideoFormat> on_available_bitrate(int bitrate_bps) override;
  std::optional<engine::SdpVideoFormat> on_resolution_change(int width, int height) override;
  std::optional<engine::SdpVideoFormat> on_encoder_broken() override;

  VideoEncoderBackend backend() const { return backend_; }

 private:
  std::optional<engine::SdpVideoFormat> switch_once();

  VideoEncoderBackend backend_;
  std::optional<engine::SdpVideoFormat> current_;
  bool matched_ = false;
};

}  // namespace kest::rtc::bridge
