/*
 * Lists the formats of the software codecs and builds the encoder or decoder a format asks for.
 * The encoder factory first checks a request against its own list and then picks by codec name,
 * while the decoder factory picks by name alone. H.264 decoding depends on a probe made once, when
 * the decoder factory is constructed, and both its format list and its create() read that result.
 */
#include <algorithm>

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

std::vector<SdpVideoFormat> vp8_formats() { return {SdpVideoFormat("VP8", {}, {"L1T1", "L1T2", "L1T3"})}; }

std::vector<SdpVideoFormat> vp9_encoder_formats() {
  return {SdpVideoFormat("VP9", {{"profile-id", "0"}}, {"L1T1", "L1T2", "L1T3"})};
}

// libvpx decodes profile 1 (8-bit 4:4:4, 4:2:2, 4:4:0) as well as profile 0.
std::vector<SdpVideoFormat> vp9_decoder_formats() {
  return {SdpVideoFormat("VP9", {{"profile-id", "0"}}), SdpVideoFormat("VP9", {{"profile-id", "1"}})};
}

// Three profiles times two packetization modes give six entries, with mode 1 ahead of mode 0 for
// each profile: 42001f/1, 42001f/0, 42e01f/1 and so on.
std::vector<SdpVideoFormat> h264_formats() {
  std::vector<SdpVideoFormat> formats;
  for (const char* profile : {"42001f", "42e01f", "4d001f"}) {
    for (const char* mode : {"1", "0"}) {
      formats.emplace_back(
          "H264",
          CodecParameterMap{
              {"level-asymmetry-allowed", "1"}, {"packetization-mode", mode}, {"profile-level-id", profile}},
          std::vector<std::string>{"L1T1"});
    }
  }
  return formats;
}

std::vector<SdpVideoFormat> av1_formats() {
  return {SdpVideoFormat("AV1", {{"level-idx", "5"}, {"profile", "0"}, {"tier", "0"}}, {"L1T1", "L1T2", "L1T3"})};
}

std::vector<SdpVideoFormat> SoftwareVideoEncoderFactory::get_supported_formats() const {
  std::vector<SdpVideoFormat> formats;
  // `list` is a copy because the elements of an initializer list are const and could not be moved
  // from. The comparison is the full operator==, scalability modes included, so only identical
  // entries are dropped.
  for (auto list : {vp8_formats(), h264_formats(), av1_formats(), vp9_encoder_formats()})
    for (auto& format : list)
      if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(std::move(format));
  return formats;
}

CodecSupport SoftwareVideoEncoderFactory::query_codec_support(const SdpVideoFormat& format,
                                                              std::optional<std::string> scalability_mode) const {
  return VideoEncoderFactory::query_codec_support(format, std::move(scalability_mode));
}

std::unique_ptr<VideoEncoder> SoftwareVideoEncoderFactory::create(const Environment&, const SdpVideoFormat& format) {
  // Matching goes by is_same_codec(), not equality: H.264 with 42e028 passes because its profile
  // equals that of 42e01f, while VP9 with profile-id 1 is refused.
  if (!format.is_codec_in_list(get_supported_formats())) return nullptr;
  switch (codec_type_from_name(format.name)) {
    case VideoCodecType::VP8:
      return create_vp8_encoder();
    case VideoCodecType::VP9:
      return create_vp9_encoder();
    case VideoCodecType::H264:
      return create_openh264_encoder();
    case VideoCodecType::AV1:
      return create_aom_av1_encoder();
    default:
      return nullptr;
  }
}

namespace {

// Configures a throwaway decoder, since one that can be created may still fail to configure.
// Either failure counts as no H.264.
bool probe_h264_decoder() {
  auto decoder = create_h264_decoder();
  if (!decoder) {
    logging::log(LoggingSeverity::Warning, "software_factories.cpp", "H264Decoder::Create() returned null");
    return false;
  }
  VideoDecoder::Settings settings;
  settings.codec_type = VideoCodecType::H264;
  if (!decoder->configure(settings)) {
    logging::log(LoggingSeverity::Warning, "software_factories.cpp",
                 "Internal H264 decoder failed to configure; FFmpeg likely lacks the H.264 codec");
    return false;
  }
  return true;
}

}  // namespace

SoftwareVideoDecoderFactory::SoftwareVideoDecoderFactory() : h264_available_(probe_h264_decoder()) {}

std::vector<SdpVideoFormat> SoftwareVideoDecoderFactory::get_supported_formats() const {
  std::vector<SdpVideoFormat> formats = vp8_formats();
  for (auto& f : vp9_decoder_formats()) formats.push_back(std::move(f));
  if (h264_available_)
    for (auto& f : h264_formats()) formats.push_back(std::move(f));
  for (auto& f : av1_formats()) formats.push_back(std::move(f));
  return formats;
}

std::unique_ptr<VideoDecoder> SoftwareVideoDecoderFactory::create(const Environment&, const SdpVideoFormat& format) {
  switch (codec_type_from_name(format.name)) {
    case VideoCodecType::VP8:
      return create_vp8_decoder();
    case VideoCodecType::VP9:
      return create_vp9_decoder();
    case VideoCodecType::H264:
      if (h264_available_) return create_h264_decoder();
      break;
    case VideoCodecType::AV1:
      // The codec lookup also maps "AV1X" to AV1. The length test admits "AV1" in either case and
      // sends the four-letter name to the error below.
      if (format.name.size() == 3) return create_dav1d_decoder();
      break;
    default:
      break;
  }
  logging::log(LoggingSeverity::Error, "software_factories.cpp", "No VideoDecoder found for {}", format.name);
  return nullptr;
}

}  // namespace kest::engine
