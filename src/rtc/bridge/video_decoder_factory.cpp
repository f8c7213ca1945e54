/*
 * Lists and creates the software decoders. The constructor's H.264 probe decides once whether that
 * codec is offered, and get_supported_formats, query_codec_support and create all follow that
 * answer, so what is advertised and what can be made agree.
 */
#include "rtc/bridge/video_decoder_factory.hpp"

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"
#include "rtc/bridge/video_encoder_factory.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kVideoDecoderFactoryFile = "src/video_decoder_factory.cpp";

// The text is passed as an argument, not as the format, so braces in it are printed as they are.
void warn(std::string_view text) {
  engine::logging::log(engine::LoggingSeverity::Warning, kVideoDecoderFactoryFile, "{}", text);
}

// Creation alone proves too little: a decoder may exist and still fail to configure when FFmpeg
// has no H.264 codec. The trial decoder is destroyed on return.
bool probe_h264() {
  auto decoder = engine::create_h264_decoder();
  if (!decoder) {
    warn("H264Decoder::Create() returned null");
    return false;
  }
  engine::VideoDecoder::Settings settings;
  settings.number_of_cores = 1;
  settings.codec_type = engine::VideoCodecType::H264;
  if (!decoder->configure(settings)) {
    warn("Internal H264 decoder failed to configure; FFmpeg likely lacks the H.264 codec");
    return false;
  }
  return true;
}

}  // namespace

VideoDecoderFactory::VideoDecoderFactory() : h264_available_(probe_h264()) {
  if (!h264_available_) warn("Internal H264 decoder is unavailable, not advertising its formats");
}

std::vector<engine::SdpVideoFormat> VideoDecoderFactory::get_supported_formats() const {
  std::vector<engine::SdpVideoFormat> formats = {engine::SdpVideoFormat("VP8")};
  for (auto& format : engine::vp9_decoder_formats()) formats.push_back(std::move(format));
  if (h264_available_) {
    for (auto& format : engine::h264_formats()) formats.push_back(std::move(format));
  }
  for (auto& format : engine::av1_formats()) formats.push_back(std::move(format));
  return formats;
}

engine::CodecSupport VideoDecoderFactory::query_codec_support(const engine::SdpVideoFormat& format,
                                                              bool reference_scaling) const {
  const auto codec = engine::codec_type_from_name(format.name);
  // Reference scaling is answered only for VP9 and AV1; a request for VP8 with it gets the
  // default, unsupported answer even though VP8 is listed.
  if (reference_scaling && codec != engine::VideoCodecType::VP9 && codec != engine::VideoCodecType::AV1) return {};
  return {format.is_codec_in_list(get_supported_formats()), false};
}

std::unique_ptr<engine::VideoDecoder> VideoDecoderFactory::create(const engine::Environment&,
                                                                  const engine::SdpVideoFormat& format) {
  auto named = [&](std::string_view name) { return same_codec_name(format.name, name); };
  if (named("VP8")) return engine::create_vp8_decoder();
  if (named("VP9")) return engine::create_vp9_decoder();
  // When the probe failed, an H264 request matches nothing below either and ends in the error log
  // and a null result.
  if (named("H264") && h264_available_) return engine::create_h264_decoder();
  if (named("AV1")) return engine::create_dav1d_decoder();
  engine::logging::log(engine::LoggingSeverity::Error, kVideoDecoderFactoryFile, "No VideoDecoder found for {}",
                       format.name);
  return nullptr;
}

}  // namespace kest::rtc::bridge
