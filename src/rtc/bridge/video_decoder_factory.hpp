#pragma once
// The video decoder factory the engine is given: VP8 and VP9 through libvpx,
// H.264 through FFmpeg (only when a probe decoder could be made and
// configured at construction), AV1 through dav1d. It keeps no changing
// state and may be called from any engine thread.

#include <memory>
#include <vector>

#include "engine/codec/video_codec.hpp"

namespace kest::rtc::bridge {

class VideoDecoderFactory final : public engine::VideoDecoderFactory {
 public:
  // Probes H.264 once and logs why it is not offered when it is not.
  VideoDecoderFactory();

  std::vector<engine::SdpVideoFormat> get_supported_formats() const override;
  engine::CodecSupport query_codec_support(const engine::SdpVideoFormat& format, bool reference_scaling) const override;
  // By codec name ignoring case; parameters play no part.
  std::unique_ptr<engine::VideoDecoder> create(const engine::Environment& env,
                                               const engine::SdpVideoFormat& format) override;

  bool h264_available() const { return h264_available_; }

 private:
  bool h264_available_;
};

}  // namespace kest::rtc::bridge
