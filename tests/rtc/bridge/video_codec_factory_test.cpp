// The encoder factory's choice of backend, the wrapper in front of real
// encoders, and the decoder factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "rtc/bridge/encoded_video_frame_buffer.hpp"
#include "rtc/bridge/passthrough_encoder.hpp"
#include "rtc/bridge/video_decoder_factory.hpp"
#include "rtc/bridge/video_encoder_factory.hpp"
#include "rtc/log_capture.hpp"

namespace kest::rtc::bridge {
namespace {

using engine::SdpVideoFormat;

// The backend travels as a parameter of the format itself, so a pinned VP8 is still named VP8 and
// differs only in what the factory reads from its parameters.
SdpVideoFormat pinned(std::string name, std::string backend) {
  return SdpVideoFormat(std::move(name), {{std::string(kEncoderBackendParameter), std::move(backend)}});
}

TEST(BridgeVideoEncoderFactory, ChoosesTheEncoderByTheFormatsBackend) {
  // A null warning or error means that no line of that level may be logged, not that the text is
  // ignored.
  struct Case {
    SdpVideoFormat format;
    const char* implementation;  // null: no encoder
    bool wrapped;
    const char* warning;
    const char* error;
  };
  // A hardware pin that cannot be met still gives libvpx, with a warning. A preencoded pin gives
  // the pass-through encoder bare, because VideoEncoderWrapper drops preencoded frames and would
  // leave it nothing to send. H265 without a pin has no encoder at all.
  const Case cases[] = {
      {SdpVideoFormat("VP8"), "libvpx", true, nullptr, nullptr},
      {pinned("VP8", "Software"), "libvpx", true, nullptr, nullptr},
      {pinned("VP8", "auto"), "libvpx", true, nullptr, nullptr},
      {pinned("VP8", "software"), "libvpx", true, nullptr, nullptr},
      {pinned("VP8", "hardware"), "libvpx", true,
       "Requested video encoder backend hardware is unavailable for VP8; falling back to another compatible encoder.",
       nullptr},
      {pinned("VP8", "preencoded"), PassthroughVideoEncoder::kImplementationName, false, nullptr, nullptr},
      {pinned("H264", "preencoded"), PassthroughVideoEncoder::kImplementationName, false, nullptr, nullptr},
      {SdpVideoFormat("H265"), nullptr, false, nullptr, "No VideoEncoder found for H265"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the lines of one format from counting against the next.
    auto& log = test::LogCapture::fresh();
    VideoEncoderFactory factory;
    auto encoder = factory.create({}, c.format);
    SCOPED_TRACE(c.format.to_string());
    if (!c.implementation) {
      EXPECT_EQ(encoder, nullptr);
    } else {
      ASSERT_NE(encoder, nullptr);
      // Only the start is compared, as the full name may say more than the library.
      EXPECT_TRUE(encoder->get_encoder_info().implementation_name.starts_with(c.implementation))
          << encoder->get_encoder_info().implementation_name;
      // The cast tells a wrapped encoder from a bare one, which the implementation name alone
      // would not prove.
      EXPECT_EQ(dynamic_cast<VideoEncoderWrapper*>(encoder.get()) != nullptr, c.wrapped);
    }
    const auto warnings = log.engine_lines(kest::log::Level::Warn);
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    const auto errors = log.engine_lines(kest::log::Level::Error);
    EXPECT_EQ(errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

TEST(BridgeVideoEncoderFactory, APreencodedCodecItCannotPassIsRefusedWithoutFallback) {
  auto& log = test::LogCapture::fresh();
  InternalVideoEncoderFactory internal;
  // A hardware pin may fall back, but a preencoded one may not, so the result is null and the line
  // is an error, not a warning.
  EXPECT_EQ(internal.create({}, pinned("VP7", "preencoded")), nullptr);
  EXPECT_EQ(log.engine_lines(kest::log::Level::Error),
            std::vector<std::string>{
                "Pre-encoded pass-through encoder is unavailable for VP7; refusing to fall back to a real encoder."});
}

TEST(BridgeVideoEncoderFactory, FormatsImplementationsAndSupport) {
  VideoEncoderFactory factory;
  std::vector<std::string> names;
  for (const auto& format : factory.get_supported_formats()) names.push_back(format.name);
  // H265 is offered once and under this name only; the HEVC spelling appears just in the list of
  // implementations below.
  EXPECT_EQ(std::ranges::count(names, "H265"), 1);
  EXPECT_EQ(std::ranges::count(names, "HEVC"), 0);
  EXPECT_EQ(names.back(), "H265");

  const auto implementations = factory.get_implementations();
  // Must stop the test when it fails: with fewer than two entries, size() - 2 would wrap around
  // and index far outside the vector.
  ASSERT_GE(implementations.size(), 2u);
  EXPECT_EQ(implementations[implementations.size() - 2], SdpVideoFormat("H265"));
  EXPECT_EQ(implementations.back(), SdpVideoFormat("HEVC"));
  EXPECT_EQ(read_video_encoder_backend(implementations.front()), VideoEncoderBackend::Software);

  // H265 is in the offered formats, yet plain H265 is not supported, in line with create() finding
  // no encoder for it. Only the preencoded pin turns the answer to yes.
  EXPECT_FALSE(factory.query_codec_support(SdpVideoFormat("H265"), std::nullopt).is_supported);
  const auto pinned_support = factory.query_codec_support(pinned("H265", "preencoded"), std::nullopt);
  EXPECT_TRUE(pinned_support.is_supported && pinned_support.is_power_efficient);
  EXPECT_TRUE(factory.query_codec_support(SdpVideoFormat("VP8"), std::nullopt).is_supported);
}

TEST(BridgeVideoEncoderFactory, APreferredHardwareEncoderIsOnlyLogged) {
  // The names are matched exactly, so capitals are refused. A variable that is set but empty also
  // counts as a wrong value, not as unset. Each value gives exactly one warning.
  const std::pair<const char*, const char*> cases[] = {
      {"nvenc",
       "LIVEKIT_PREFERRED_HW_ENCODER=nvenc requested, but NVENC support is not compiled in; falling back to other "
       "encoders."},
      {"vaapi",
       "LIVEKIT_PREFERRED_HW_ENCODER=vaapi requested, but VAAPI support is not compiled in; falling back to other "
       "encoders."},
      {"NVENC", "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"NVENC\"; expected \"nvenc\" or \"vaapi\"."},
      {"", "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"\"; expected \"nvenc\" or \"vaapi\"."},
  };
  for (const auto& [value, warning] : cases) {
    auto& log = test::LogCapture::fresh();
    // Has to be set before the factory is made: the warning comes from the constructor, as nothing
    // else is called on the factory.
    setenv("LIVEKIT_PREFERRED_HW_ENCODER", value, 1);
    InternalVideoEncoderFactory internal;
    EXPECT_EQ(log.engine_lines(kest::log::Level::Warn), std::vector<std::string>{warning});
  }
  // The environment belongs to the whole process, so a value left here would add warnings to later
  // tests that check the log.
  unsetenv("LIVEKIT_PREFERRED_HW_ENCODER");
}

// A real encoder stand-in whose output the test sends.
class ScriptedEncoder final : public engine::VideoEncoder {
 public:
  std::int32_t init_encode(const engine::VideoCodec&, const Settings&) override { return 0; }
  // Keeps the pointer without owning it; emit() sends its images there, so registration has to
  // come first.
  std::int32_t register_encode_complete_callback(engine::EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  std::int32_t release() override { return 0; }
  // Only counts. No image comes out of encode(), so a test can push in many frames first and then
  // choose which images come back, and in which order.
  std::int32_t encode(const engine::VideoFrame&, const std::vector<engine::VideoFrameType>*) override {
    ++encoded;
    return 0;
  }
  void set_rates(const RateControlParameters&) override {}
  EncoderInfo get_encoder_info() const override { return {"scripted"}; }

  // Sends an image with no data; just the two timestamps matter to the wrapper's lookup.
  void emit(std::uint32_t rtp_timestamp, std::optional<std::int64_t> presentation_timestamp_us) {
    engine::EncodedImage image;
    image.rtp_timestamp = rtp_timestamp;
    image.presentation_timestamp_us = presentation_timestamp_us;
    callback_->on_encoded_image(image, nullptr);
  }

  int encoded = 0;

 private:
  engine::EncodedImageCallback* callback_ = nullptr;
};

class Received final : public engine::EncodedImageCallback {
 public:
  Result on_encoded_image(const engine::EncodedImage& image, const engine::CodecSpecificInfo*) override {
    images.push_back(image);
    return {};
  }
  std::vector<engine::EncodedImage> images;
};

// The picture is a small one whose content does not matter; what counts is the pair of timestamps
// that the wrapper has to remember.
engine::VideoFrame frame_at(std::uint32_t rtp_timestamp, std::int64_t presentation_timestamp_us) {
  engine::VideoFrame frame{engine::I420Buffer::create(16, 16), 0, rtp_timestamp};
  frame.presentation_timestamp_us = presentation_timestamp_us;
  return frame;
}

TEST(BridgeVideoEncoderWrapper, CarriesTheNewestPresentationTimestampOfTheLast300Frames) {
  auto inner = std::make_unique<ScriptedEncoder>();
  // Taken before the move, as the wrapper owns the encoder from then on. The pointer is good while
  // the wrapper lives.
  auto* scripted = inner.get();
  VideoEncoderWrapper wrapper(std::move(inner));
  Received received;
  wrapper.register_encode_complete_callback(&received);
  // RTP timestamps 0 to 300 are paired with presentation timestamps 1000 to 1300.
  for (std::uint32_t i = 0; i < 301; ++i) wrapper.encode(frame_at(i, 1000 + i), nullptr);
  // RTP timestamp 300 a second time. It takes a place of its own instead of replacing the first,
  // so 302 entries compete for 300 places and those for 0 and 1 are gone.
  wrapper.encode(frame_at(300, 5000), nullptr);
  EXPECT_EQ(scripted->encoded, 302);

  scripted->emit(1, 7);     // pushed out of the 300
  scripted->emit(2, 7);     // the oldest kept
  scripted->emit(300, 7);   // twice: the newer wins
  scripted->emit(999, {});  // unknown, and none of its own
  ASSERT_EQ(received.images.size(), 4u);
  // With no entry left for RTP timestamp 1, the encoder's own value of 7 is kept.
  EXPECT_EQ(received.images[0].presentation_timestamp_us, 7);
  // Where an entry is found it wins over the encoder's 7: 1000 + 2 is 1002.
  EXPECT_EQ(received.images[1].presentation_timestamp_us, 1002);
  // Both 1300 and 5000 are stored for this RTP timestamp, and the later one is used.
  EXPECT_EQ(received.images[2].presentation_timestamp_us, 5000);
  EXPECT_EQ(received.images[3].presentation_timestamp_us, std::nullopt);
}

TEST(BridgeVideoEncoderWrapper, DropsPreencodedFramesWarningOncePerProcess) {
  auto& log = test::LogCapture::fresh();
  auto unit = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  auto preencoded = std::make_shared<EncodedVideoFrameBuffer>(EncodedCodec::VP8, EncodedFrameKind::Key, unit, 16, 16);
  // A new wrapper in each round shows that the warning is counted for the process and not for each
  // wrapper.
  for (int i = 0; i < 2; ++i) {
    auto inner = std::make_unique<ScriptedEncoder>();
    auto* scripted = inner.get();
    VideoEncoderWrapper wrapper(std::move(inner));
    // A dropped frame still returns 0, so the caller sees no error; the real encoder is never
    // called with it.
    EXPECT_EQ(wrapper.encode(engine::VideoFrame{preencoded, 0}, nullptr), 0);
    EXPECT_EQ(scripted->encoded, 0);
  }
  // CTest runs each test in a process of its own: this is the first drop there.
  EXPECT_EQ(log.engine_lines(kest::log::Level::Warn).size(), 1u);
}

TEST(BridgeVideoDecoderFactory, OffersAndMakesDecodersByName) {
  auto& log = test::LogCapture::fresh();
  VideoDecoderFactory factory;
  std::vector<std::string> names;
  for (const auto& format : factory.get_supported_formats()) names.push_back(format.name);
  EXPECT_EQ(names.front(), "VP8");
  EXPECT_EQ(names.back(), "AV1");
  // H264 depends on what the factory finds available, so the test compares the list with the
  // factory's own answer instead of expecting it.
  EXPECT_EQ(std::ranges::count(names, "H264") > 0, factory.h264_available());

  // Lower case works as well: codec names are matched without regard to case.
  EXPECT_NE(factory.create({}, SdpVideoFormat("vp8")), nullptr);
  EXPECT_NE(factory.create({}, SdpVideoFormat("AV1")), nullptr);
  EXPECT_EQ(factory.create({}, SdpVideoFormat("H265")), nullptr);
  EXPECT_EQ(log.engine_lines(kest::log::Level::Error), std::vector<std::string>{"No VideoDecoder found for H265"});

  // Setting the flag rules VP8 out, while VP9 with profile 0 is supported with it.
  EXPECT_FALSE(factory.query_codec_support(SdpVideoFormat("VP8"), true).is_supported);
  EXPECT_TRUE(factory.query_codec_support(SdpVideoFormat("VP8"), false).is_supported);
  EXPECT_FALSE(factory.query_codec_support(SdpVideoFormat("VP8"), false).is_power_efficient);
  EXPECT_TRUE(factory.query_codec_support(SdpVideoFormat("VP9", {{"profile-id", "0"}}), true).is_supported);
  // Decoded though no encoder of ours makes it.
  EXPECT_TRUE(factory.query_codec_support(SdpVideoFormat("VP9", {{"profile-id", "1"}}), false).is_supported);
  // Profile 1 is accepted and 3 is not, so the answer depends on the profile and not on the codec
  // name alone.
  EXPECT_FALSE(factory.query_codec_support(SdpVideoFormat("VP9", {{"profile-id", "3"}}), false).is_supported);
}

}  // namespace
}  // namespace kest::rtc::bridge
