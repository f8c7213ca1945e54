/*
 * Decides which codecs a track may be published in, given the mime types the server lists. Those
 * types are lowered once on construction and each lookup lowers its argument, so comparisons
 * ignore case. Choosing a video codec needs both the server's permission and a local encoder, and
 * the audio check needs permission alone; both report failure as a Publish error naming the
 * server's list. The preference list is built separately, from the chosen codec and the
 * capabilities, without consulting the policy.
 */
#include "livekit/codec_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace kest::livekit {

namespace {

// The order of fallback. AV1 and H265 are absent, so they are picked just when asked for.
constexpr std::array our_order{rtc::VideoCodec::VP8, rtc::VideoCodec::H264, rtc::VideoCodec::VP9};
constexpr std::string_view opus = "audio/opus";

std::string lower(std::string_view text) {
  std::string lowered(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::string allowed_text(const std::vector<std::string>& allowed) {
  std::string text;
  for (const auto& mime : allowed) text += (text.empty() ? "" : ", ") + mime;
  return text;
}

}  // namespace

std::string mime_of(rtc::VideoCodec codec) { return "video/" + lower(rtc::to_string(codec)); }

CodecPolicy::CodecPolicy(std::vector<std::string> allowed_mimes) {
  for (auto& mime : allowed_mimes) allowed_.push_back(lower(mime));
}

// An empty list allows everything, so a server that names no codecs restricts nothing.
bool CodecPolicy::allows(std::string_view mime) const {
  return allowed_.empty() || std::ranges::find(allowed_, lower(mime)) != allowed_.end();
}

std::expected<rtc::VideoCodec, Error> CodecPolicy::video_codec(rtc::VideoCodec asked,
                                                               const std::vector<rtc::VideoCodec>& encodable) const {
  const auto usable = [&](rtc::VideoCodec codec) {
    return allows(mime_of(codec)) && std::ranges::find(encodable, codec) != encodable.end();
  };
  // Asked for VP9 with video/h264 allowed and VP8 and H264 encodable: VP9 fails, VP8 is not
  // allowed, and H264 is returned.
  if (usable(asked)) return asked;
  for (const auto codec : our_order)
    if (usable(codec)) return codec;
  return std::unexpected(Error{Error::Kind::Publish, fmt::format("the media server takes no video codec of this "
                                                                 "program (it takes {})",
                                                                 allowed_text(allowed_))});
}

std::expected<void, Error> CodecPolicy::check_audio() const {
  if (allows(opus)) return {};
  return std::unexpected(Error{Error::Kind::Publish, fmt::format("the media server takes no sound codec of this "
                                                                 "program (it takes {})",
                                                                 allowed_text(allowed_))});
}

std::vector<rtc::RtpCodecCapability> preferences_for(rtc::VideoCodec codec,
                                                     const std::vector<rtc::RtpCodecCapability>& capabilities) {
  // Wider than our_order on purpose of the filter below: a picture codec missing here would pass
  // as a helper entry and stay in the preferences.
  static constexpr std::array pictures{rtc::VideoCodec::VP8, rtc::VideoCodec::VP9, rtc::VideoCodec::AV1,
                                       rtc::VideoCodec::H264, rtc::VideoCodec::H265};
  const std::string chosen = mime_of(codec);
  const auto is_picture = [](const rtc::RtpCodecCapability& c) {
    return std::ranges::any_of(pictures, [&](rtc::VideoCodec p) { return lower(c.mime_type) == mime_of(p); });
  };
  // Two passes put the chosen codec first and keep the given order within each group. From VP8,
  // rtx, H264 with H264 chosen comes H264, rtx. If the chosen codec has no entry, just the helpers
  // remain.
  std::vector<rtc::RtpCodecCapability> preferences;
  for (const auto& c : capabilities)
    if (lower(c.mime_type) == chosen) preferences.push_back(c);
  for (const auto& c : capabilities)
    if (!is_picture(c)) preferences.push_back(c);
  return preferences;
}

}  // namespace kest::livekit
