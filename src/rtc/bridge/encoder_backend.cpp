/*
 * Translates encoder backends to and from a format parameter, and uses that parameter to steer the
 * engine to a pinned backend. on_current_encoder records the format in use and whether it already
 * names the backend. The bitrate, resolution and failure callbacks then answer with that format
 * re-tagged, or with nothing while no format is known.
 */
#include "rtc/bridge/encoder_backend.hpp"

#include <array>
#include <string>

namespace kest::rtc::bridge {

namespace {

// Indexed by the enum's numeric value, so the order must follow VideoEncoderBackend: 3 gives
// "nvenc".
constexpr std::array<std::string_view, 7> kNames = {"auto",  "software",     "hardware",  "nvenc",
                                                    "vaapi", "videotoolbox", "preencoded"};

}  // namespace

std::string_view video_encoder_backend_name(VideoEncoderBackend backend) {
  const auto index = static_cast<std::uint32_t>(backend);
  return index < kNames.size() ? kNames[index] : kNames.back();
}

std::optional<VideoEncoderBackend> read_video_encoder_backend(const engine::SdpVideoFormat& format) {
  const auto it = format.parameters.find(std::string(kEncoderBackendParameter));
  if (it == format.parameters.end()) return std::nullopt;
  // Starts at 1 to pass over "auto", which therefore reads as no pinned backend.
  for (std::uint32_t i = 1; i < kNames.size(); ++i) {
    if (it->second == kNames[i]) return static_cast<VideoEncoderBackend>(i);
  }
  return std::nullopt;
}

engine::SdpVideoFormat with_video_encoder_backend(engine::SdpVideoFormat format, VideoEncoderBackend backend) {
  format.parameters.insert_or_assign(std::string(kEncoderBackendParameter),
                                     std::string(video_encoder_backend_name(backend)));
  return format;
}

void FixedVideoEncoderSelector::on_current_encoder(const engine::SdpVideoFormat& format) {
  current_ = format;
  // A format without the parameter reads as nullopt, which never equals a backend, so it counts as
  // unmatched.
  matched_ = read_video_encoder_backend(format) == backend_;
}

std::optional<engine::SdpVideoFormat> FixedVideoEncoderSelector::switch_once() {
  if (matched_ || !current_) return std::nullopt;
  // Set when the switch is requested, not when it happens, so later bitrate or resolution events
  // stay quiet until on_current_encoder reports a format that does not match.
  matched_ = true;
  return with_video_encoder_backend(*current_, backend_);
}

std::optional<engine::SdpVideoFormat> FixedVideoEncoderSelector::on_available_bitrate(int) { return switch_once(); }

std::optional<engine::SdpVideoFormat> FixedVideoEncoderSelector::on_resolution_change(int, int) {
  return switch_once();
}

std::optional<engine::SdpVideoFormat> FixedVideoEncoderSelector::on_encoder_broken() {
  // Unlike switch_once, this ignores matched_: a broken encoder gets the pinned backend as its
  // answer even if it was already in use.
  if (!current_) return std::nullopt;
  matched_ = true;
  return with_video_encoder_backend(*current_, backend_);
}

}  // namespace kest::rtc::bridge
