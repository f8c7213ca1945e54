#pragma once
// The engine's own software codecs and their format lists.

#include <memory>
#include <vector>

#include "engine/codec/video_codec.hpp"

namespace kest::engine {

std::unique_ptr<VideoEncoder> create_vp8_encoder();
std::unique_ptr<VideoEncoder> create_vp9_encoder();
std::unique_ptr<VideoEncoder> create_openh264_encoder();
std::unique_ptr<VideoEncoder> create_aom_av1_encoder();

std::unique_ptr<VideoDecoder> create_vp8_decoder();
std::unique_ptr<VideoDecoder> create_vp9_decoder();
// Null when FFmpeg has no H.264 decoder.
std::unique_ptr<VideoDecoder> create_h264_decoder();
std::unique_ptr<VideoDecoder> create_dav1d_decoder();

std::vector<SdpVideoFormat> vp8_formats();
std::vector<SdpVideoFormat> vp9_encoder_formats();
std::vector<SdpVideoFormat> vp9_decoder_formats();
std::vector<SdpVideoFormat> h264_formats();
std::vector<SdpVideoFormat> av1_formats();

// The software encoders in their fixed order: VP8, H.264, AV1, VP9.
class SoftwareVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> get_supported_formats() const override;
  CodecSupport query_codec_support(const SdpVideoFormat& format,
                                   std::optional<std::string> scalability_mode) const override;
  std::unique_ptr<VideoEncoder> create(const Environment& env, const SdpVideoFormat& format) override;
};

// VP8, VP9, H.264 (when FFmpeg can decode it) and AV1.
class SoftwareVideoDecoderFactory final : public VideoDecoderFactory {
 public:
  SoftwareVideoDecoderFactory();
  std::vector<SdpVideoFormat> get_supported_formats() const override;
  std::unique_ptr<VideoDecoder> create(const Environment& env, const SdpVideoFormat& format) override;

 private:
  bool h264_available_;
};

}  // namespace kest::engine
