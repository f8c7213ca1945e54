/*
 * Maps codec names to types and decides when two SDP formats mean the same codec. Format
 * comparison rests on the name and a few defining parameters, each with a default for when it is
 * absent. List lookup, fuzzy matching and the factories' default support queries are built on that
 * comparison.
 */
#include "engine/codec/video_codec.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace kest::engine {

namespace {

// A missing parameter reads as `fallback`, so a format that omits it compares equal to one that
// spells out the default.
std::string parameter(const SdpVideoFormat& format, const std::string& key, std::string fallback) {
  auto it = format.parameters.find(key);
  return it == format.parameters.end() ? fallback : it->second;
}

// The profile part of an H.264 profile-level-id (profile_idc and constraint flags).
std::string h264_profile(const SdpVideoFormat& format) {
  // "42E01F" is lowered to "42e01f" and cut to "42e0". The last two digits are the level, so
  // 42e01f and 42e028 count as one profile.
  std::string id = parameter(format, "profile-level-id", "42e01f");
  for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id.substr(0, 4);
}

// Only the name of `a` selects the parameter to compare, so callers check first that both names
// agree.
bool same_profile(const SdpVideoFormat& a, const SdpVideoFormat& b) {
  switch (codec_type_from_name(a.name)) {
    case VideoCodecType::VP9:
      return parameter(a, "profile-id", "0") == parameter(b, "profile-id", "0");
    case VideoCodecType::AV1:
      return parameter(a, "profile", "0") == parameter(b, "profile", "0");
    case VideoCodecType::H264:
      return h264_profile(a) == h264_profile(b);
    default:
      return true;
  }
}

}  // namespace

VideoCodecType codec_type_from_name(std::string_view name) {
  if (text::equal_ignoring_case(name, "VP8")) return VideoCodecType::VP8;
  if (text::equal_ignoring_case(name, "VP9")) return VideoCodecType::VP9;
  if (text::equal_ignoring_case(name, "AV1") || text::equal_ignoring_case(name, "AV1X")) return VideoCodecType::AV1;
  if (text::equal_ignoring_case(name, "H264")) return VideoCodecType::H264;
  if (text::equal_ignoring_case(name, "H265") || text::equal_ignoring_case(name, "HEVC")) return VideoCodecType::H265;
  return VideoCodecType::Generic;
}

std::string_view codec_name(VideoCodecType type) {
  switch (type) {
    case VideoCodecType::VP8:
      return "VP8";
    case VideoCodecType::VP9:
      return "VP9";
    case VideoCodecType::AV1:
      return "AV1";
    case VideoCodecType::H264:
      return "H264";
    case VideoCodecType::H265:
      return "H265";
    default:
      return "Generic";
  }
}

// A null list asks for nothing, and one Key entry anywhere in the list is enough.
bool wants_key_frame(const std::vector<VideoFrameType>* frame_types) {
  return frame_types && std::find(frame_types->begin(), frame_types->end(), VideoFrameType::Key) != frame_types->end();
}

bool SdpVideoFormat::is_same_codec(const SdpVideoFormat& other) const {
  // Names are compared as text, not by codec type, so "AV1" and "AV1X" are different codecs here.
  if (!text::equal_ignoring_case(name, other.name)) return false;
  if (!same_profile(*this, other)) return false;
  if (codec_type_from_name(name) == VideoCodecType::H264)
    return parameter(*this, "packetization-mode", "0") == parameter(other, "packetization-mode", "0");
  return true;
}

bool SdpVideoFormat::is_codec_in_list(const std::vector<SdpVideoFormat>& formats) const {
  return std::any_of(formats.begin(), formats.end(), [this](const auto& f) { return is_same_codec(f); });
}

std::string SdpVideoFormat::to_string() const {
  std::string out = name;
  for (const auto& [key, value] : parameters) out += fmt::format(" {}={}", key, value);
  return out;
}

std::optional<SdpVideoFormat> fuzzy_match_sdp_video_format(const std::vector<SdpVideoFormat>& formats,
                                                           const SdpVideoFormat& format) {
  // The full list is tried for an exact codec match before the packetization mode is ignored. With
  // only a mode 1 entry on offer, a mode 0 request of the same profile gets that entry in the
  // second pass. The result is the list's own entry, not the request.
  for (const auto& candidate : formats)
    if (candidate.is_same_codec(format)) return candidate;
  for (const auto& candidate : formats)
    if (text::equal_ignoring_case(candidate.name, format.name) && same_profile(candidate, format)) return candidate;
  return std::nullopt;
}

CodecSupport VideoEncoderFactory::query_codec_support(const SdpVideoFormat& format,
                                                      std::optional<std::string> scalability_mode) const {
  for (const auto& supported : get_supported_formats()) {
    // A matching entry without the requested mode does not end the search, as a later entry of the
    // same codec may list it.
    if (!supported.is_same_codec(format)) continue;
    if (!scalability_mode) return {true, false};
    auto& modes = supported.scalability_modes;
    if (std::find(modes.begin(), modes.end(), *scalability_mode) != modes.end()) return {true, false};
  }
  return {};
}

CodecSupport VideoDecoderFactory::query_codec_support(const SdpVideoFormat& format, bool reference_scaling) const {
  auto type = codec_type_from_name(format.name);
  // Reference scaling is refused for codecs other than VP9 and AV1 before the format list is
  // consulted.
  if (reference_scaling && type != VideoCodecType::VP9 && type != VideoCodecType::AV1) return {};
  return {format.is_codec_in_list(get_supported_formats()), false};
}

}  // namespace kest::engine
