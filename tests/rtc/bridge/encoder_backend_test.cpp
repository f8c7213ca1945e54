/*
 * Exercises how a backend choice travels as one parameter of a video format: it is named, read
 * back, pinned into a format, and then asked for by a selector. The selector holds a fixed backend
 * and compares it with the encoder format last reported to it. Its bitrate and resolution calls
 * then answer with a replacement format at most once per report, so the order of reports and
 * questions is what these tests check.
 */
#include "rtc/bridge/encoder_backend.hpp"

#include <gtest/gtest.h>

namespace kest::rtc::bridge {
namespace {

// Adds an unrelated parameter and a scalability mode to the format, so that a comparison of whole
// formats shows whether pinning lost anything besides the backend.
engine::SdpVideoFormat format_with(std::optional<std::string> backend) {
  engine::SdpVideoFormat format{"VP8", {{"other", "1"}}, {"L1T3"}};
  if (backend) format.parameters[std::string(kEncoderBackendParameter)] = *backend;
  return format;
}

TEST(VideoEncoderBackend, NamesAndReadsTheParameter) {
  EXPECT_EQ(video_encoder_backend_name(VideoEncoderBackend::Auto), "auto");
  EXPECT_EQ(video_encoder_backend_name(VideoEncoderBackend::VideoToolbox), "videotoolbox");
  // A value outside the enumeration still gets a name, the one of the preencoded backend, rather
  // than an empty string.
  EXPECT_EQ(video_encoder_backend_name(static_cast<VideoEncoderBackend>(42)), "preencoded");

  struct Case {
    std::optional<std::string> value;
    std::optional<VideoEncoderBackend> backend;
  };
  // The word "auto" reads the same as a missing parameter, and matching is case sensitive, so
  // "Software" gives no backend.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"auto", std::nullopt},
      {"Software", std::nullopt},
      {"", std::nullopt},
      {"software", VideoEncoderBackend::Software},
      {"hardware", VideoEncoderBackend::Hardware},
      {"nvenc", VideoEncoderBackend::Nvenc},
      {"vaapi", VideoEncoderBackend::Vaapi},
      {"videotoolbox", VideoEncoderBackend::VideoToolbox},
      {"preencoded", VideoEncoderBackend::Preencoded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_video_encoder_backend(format_with(c.value)), c.backend) << c.value.value_or("(none)");
  }
}

TEST(VideoEncoderBackend, PinningReplacesOnlyTheBackend) {
  const engine::SdpVideoFormat pinned =
      with_video_encoder_backend(format_with("hardware"), VideoEncoderBackend::Preencoded);
  engine::SdpVideoFormat expected = format_with("preencoded");
  EXPECT_EQ(pinned, expected);
  EXPECT_EQ(with_video_encoder_backend(format_with(std::nullopt), VideoEncoderBackend::Software),
            format_with("software"));
}

TEST(FixedVideoEncoderSelector, AsksOnceBetweenEncoderReports) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Software);
  // Before any report nothing is asked.
  EXPECT_FALSE(selector.on_available_bitrate(500'000));
  EXPECT_FALSE(selector.on_resolution_change(640, 360));
  EXPECT_FALSE(selector.on_encoder_broken());

  selector.on_current_encoder(format_with("auto"));
  // The reported format says "auto", which differs from software, so the first question gets an
  // answer. That answer uses up the report, and the next two questions stay empty.
  EXPECT_EQ(selector.on_available_bitrate(500'000), format_with("software"));
  EXPECT_FALSE(selector.on_resolution_change(640, 360));
  EXPECT_FALSE(selector.on_available_bitrate(500'000));

  // The engine's next encoder still lacks the backend: ask again.
  selector.on_current_encoder(format_with(std::nullopt));
  EXPECT_EQ(selector.on_resolution_change(640, 360), format_with("software"));
}

TEST(FixedVideoEncoderSelector, MatchingEncoderIsLeftAloneUntilItBreaks) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Preencoded);
  selector.on_current_encoder(format_with("preencoded"));
  EXPECT_FALSE(selector.on_available_bitrate(500'000));
  EXPECT_FALSE(selector.on_resolution_change(640, 360));
  // A broken encoder is answered even though its backend already matches, and again on the second
  // call, so this path is not limited to once per report.
  EXPECT_EQ(selector.on_encoder_broken(), format_with("preencoded"));
  EXPECT_EQ(selector.on_encoder_broken(), format_with("preencoded"));
}

}  // namespace
}  // namespace kest::rtc::bridge
