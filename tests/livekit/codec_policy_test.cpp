// The deployment's codec policy: which codec a track goes out in, and the
// text when none of ours is allowed.

#include <gtest/gtest.h>

#include "livekit/codec_policy.hpp"

namespace kest::livekit {
namespace {

using rtc::VideoCodec;

// Mime types are compared without regard to case, and an empty list allows everything. The asked
// codec wins when it is both allowed and encodable. Otherwise a fixed order of ours decides, VP8,
// then H264, then VP9, whatever order the policy lists them in: with vp9, h264 and vp8 allowed and
// AV1 asked, VP8 goes out.
TEST(CodecPolicy, AVideoGoesOutInTheAskedCodecElseTheFirstOfOursAllowed) {
  const std::vector<VideoCodec> all{VideoCodec::VP8, VideoCodec::VP9, VideoCodec::AV1, VideoCodec::H264};
  struct Case {
    std::string what;
    std::vector<std::string> allowed;
    VideoCodec asked;
    std::vector<VideoCodec> encodable;
    // Empty where the policy must refuse.
    std::optional<VideoCodec> chosen;
  };
  const std::vector<Case> cases{
      {"no policy", {}, VideoCodec::VP8, all, VideoCodec::VP8},
      {"asked and allowed", {"video/VP9", "video/VP8"}, VideoCodec::VP9, all, VideoCodec::VP9},
      {"VP8 first of ours", {"video/vp9", "video/h264", "video/vp8", "audio/opus"}, VideoCodec::AV1, all,
       VideoCodec::VP8},
      {"H264 before VP9", {"video/VP9", "video/H264"}, VideoCodec::VP8, all, VideoCodec::H264},
      {"only what the engine encodes", {"video/VP9", "video/H264"}, VideoCodec::VP8, {VideoCodec::VP8, VideoCodec::VP9},
       VideoCodec::VP9},
      {"AV1 is never sent unasked", {"video/AV1"}, VideoCodec::VP8, all, std::nullopt},
      {"none of ours", {"video/H265", "audio/opus"}, VideoCodec::VP8, all, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = CodecPolicy(c.allowed).video_codec(c.asked, c.encodable);
    // The error becomes an empty optional here, so one comparison covers choice and refusal; the
    // error's text is checked once below.
    EXPECT_EQ(chosen ? std::optional(*chosen) : std::nullopt, c.chosen) << c.what;
  }
  // The text names what the server does take, sound codecs included, in the policy's order.
  const auto refused = CodecPolicy({"video/H265", "audio/opus"}).video_codec(VideoCodec::VP8, all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text(),
            "publishing failed: the media server takes no video codec of this program (it takes video/h265, "
            "audio/opus)");
}

TEST(CodecPolicy, SoundNeedsOpusAllowed) {
  // Without a list nothing is refused.
  EXPECT_TRUE(CodecPolicy().check_audio());
  EXPECT_TRUE(CodecPolicy({"video/vp8", "audio/OPUS"}).check_audio());
  const auto refused = CodecPolicy({"video/vp8", "audio/red"}).check_audio();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text(),
            "publishing failed: the media server takes no sound codec of this program (it takes video/vp8, audio/red)");
}

TEST(CodecPolicy, PreferencesPutTheChosenCodecFirstAndLeaveTheOtherPicturesOut) {
  const std::vector<rtc::RtpCodecCapability> capabilities{
      {.mime_type = "video/VP8"},
      {.mime_type = "video/H264", .sdp_fmtp_line = "profile-level-id=42e01f"},
      {.mime_type = "video/rtx"},
      {.mime_type = "video/H264", .sdp_fmtp_line = "profile-level-id=640c1f"},
      {.mime_type = "video/VP9"},
  };
  // Both H264 profiles stay, in the order the capabilities had them. The rtx entry stays too,
  // behind them: it carries retransmissions and is no picture codec of its own. Having no fmtp
  // line, it ends in a bare space below.
  const auto preferences = preferences_for(VideoCodec::H264, capabilities);
  std::vector<std::string> got;
  for (const auto& c : preferences) got.push_back(c.mime_type + " " + c.sdp_fmtp_line.value_or(""));
  EXPECT_EQ(got, (std::vector<std::string>{"video/H264 profile-level-id=42e01f", "video/H264 profile-level-id=640c1f",
                                           "video/rtx "}));
}

}  // namespace
}  // namespace kest::livekit
