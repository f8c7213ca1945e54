/*
 * Tests the step that takes frames a producer has already encoded and decides whether they may be
 * sent on. admit() looks at one buffer and returns a verdict, a code and the bytes to send; the
 * encoder answers the producer through the keyframe flag and the rate state that the buffer
 * carries. Whether the encoder is in sync carries over from one call to the next, so the order of
 * frames within a test matters. Tests that compare log lines empty the shared capture first.
 */
#include "rtc/bridge/passthrough_encoder.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kest::log::Level;
using Verdict = PassthroughEncoderCore::Verdict;

constexpr const char* kGapLine =
    "PassthroughVideoEncoder: frame gap before encoder; holding delta frames until the next keyframe";

// Stands in for one encoded source. Its buffers share one keyframe flag and one rate state, and
// they name their source by this object's address, so two producers count as two sources even when
// their sequence numbers match.
struct Producer {
  EncodedCodec codec = EncodedCodec::VP8;
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<EncodedRateControlState> rates = std::make_shared<EncodedRateControlState>();
  std::uint64_t next_sequence = 0;

  std::shared_ptr<EncodedVideoFrameBuffer> frame(bool key, Bytes data = {1, 2, 3}, std::optional<std::uint64_t> sequence = {}) {
    auto buffer = std::make_shared<EncodedVideoFrameBuffer>(
        codec, key ? EncodedFrameKind::Key : EncodedFrameKind::Delta,
        std::make_shared<const Bytes>(std::move(data)), 640, 360);
    buffer->keyframe_request = keyframe_request;
    buffer->rate_control = rates;
    buffer->source = this;
    buffer->sequence = sequence.value_or(next_sequence);
    // Numbering goes on from an explicit sequence: after a frame numbered 4 the next one gets 5
    // unless told otherwise.
    next_sequence = buffer->sequence + 1;
    return buffer;
  }
};

TEST(PassthroughFactory, OffersSixFormatsAndAnswersSupport) {
  const auto& formats = passthrough_formats();
  ASSERT_EQ(formats.size(), 6u);
  EXPECT_EQ(formats[2], (VideoFormat{"AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}, {"L1T1"}}));
  EXPECT_EQ(formats[3].parameters.at("profile-level-id"), "42e01f");

  struct Case {
    std::string name;
    std::optional<std::string> mode;
    CodecSupport support;
  };
  // Names are matched by case, so "h264" is refused, while "HEVC" is accepted as another name for
  // H265. The mode matters for AV1, which takes L1T1 or none but not L3T3; VP9 is accepted with
  // L3T3.
  const Case cases[] = {
      {"AV1", "L3T3", {false, false}}, {"AV1", "L1T1", {true, true}}, {"AV1", std::nullopt, {true, true}},
      {"VP9", "L3T3", {true, true}},   {"HEVC", std::nullopt, {true, true}}, {"h264", std::nullopt, {false, false}},
      {"FOO", std::nullopt, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passthrough_codec_support({c.name, {}, {}}, c.mode), c.support) << c.name;
  }
  EXPECT_FALSE(passthrough_serves({"h264", {}, {}}));
  EXPECT_TRUE(passthrough_serves({"H265", {}, {}}));
  EXPECT_EQ(codec_type_of_name("HEVC"), VideoCodecType::H265);
}

TEST(PassthroughEncoder, InitEncodeChecksCodecAndDefaultsAv1Mode) {
  PassthroughEncoderCore av1(VideoCodecType::AV1);
  EXPECT_EQ(av1.init_encode(nullptr), kCodecBadParameter);
  // Settings for another codec are refused in the same way as null settings.
  const PassthroughSettings vp8{VideoCodecType::VP8, std::nullopt};
  EXPECT_EQ(av1.init_encode(&vp8), kCodecBadParameter);
  const PassthroughSettings plain{VideoCodecType::AV1, std::nullopt};
  EXPECT_EQ(av1.init_encode(&plain), kCodecOk);
  EXPECT_EQ(av1.settings()->scalability_mode, "L1T1");
  // An explicit mode is kept as given: init_encode accepts L3T3 although the support query above
  // answers no to it for AV1.
  const PassthroughSettings layered{VideoCodecType::AV1, "L3T3"};
  EXPECT_EQ(av1.init_encode(&layered), kCodecOk);
  EXPECT_EQ(av1.settings()->scalability_mode, "L3T3");
}

Verdict admit(PassthroughEncoderCore& encoder, const std::shared_ptr<EncodedVideoFrameBuffer>& buffer,
              bool key_requested = false) {
  return encoder.admit(buffer.get(), key_requested).verdict;
}

TEST(PassthroughEncoder, FirstDeltaFrameIsHeldWithoutGapLine) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer;
  const auto decision = encoder.admit(producer.frame(false).get(), false);
  // A delta frame needs an earlier frame to build on, and none was sent yet. Holding it is not an
  // error, so the code stays OK, but the producer is asked for a key frame. No stream was
  // interrupted, so no gap is logged.
  EXPECT_EQ(decision.verdict, Verdict::Hold);
  EXPECT_EQ(decision.code, kCodecOk);
  EXPECT_TRUE(producer.keyframe_request->load());
  EXPECT_TRUE(capture.engine_lines(Level::Debug).empty());
}

TEST(PassthroughEncoder, GapHoldsDeltasUntilTheNextKeyFrame) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer;
  struct Step {
    bool key;
    std::uint64_t sequence;
    Verdict verdict;
  };
  // Frame 3 is missing, so 4 is held. Frames 5 and 6 follow without a gap but build on what was
  // lost, so they are held as well until key frame 7 restores sync. The three held frames log one
  // line between them.
  const Step steps[] = {{true, 0, Verdict::Send},   {false, 1, Verdict::Send}, {false, 2, Verdict::Send},
                        {false, 4, Verdict::Hold},  {false, 5, Verdict::Hold}, {false, 6, Verdict::Hold},
                        {true, 7, Verdict::Send},   {false, 8, Verdict::Send}};
  for (const Step& step : steps) {
    EXPECT_EQ(admit(encoder, producer.frame(step.key, {1}, step.sequence)), step.verdict) << step.sequence;
  }
  // Engine info lines land at the program's debug level.
  EXPECT_EQ(capture.engine_lines(Level::Debug), std::vector<std::string>{kGapLine});
}

TEST(PassthroughEncoder, SwitchingSourcesIsAGap) {
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  // Both producers number from 0, so the frames are a0, b0, a1, b1. By number alone a1 would
  // follow b0, but its source differs and it is held. Sync is then lost, so b1 has to wait for a
  // key frame too.
  Producer a, b;
  EXPECT_EQ(admit(encoder, a.frame(true)), Verdict::Send);
  EXPECT_EQ(admit(encoder, b.frame(true)), Verdict::Send);
  EXPECT_EQ(admit(encoder, a.frame(false)), Verdict::Hold);
  EXPECT_EQ(admit(encoder, b.frame(false)), Verdict::Hold);
}

TEST(PassthroughEncoder, PassesRatesOnceAndKeyFrameRequests) {
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer;
  // Set before any frame has arrived: the encoder has to keep the rates until a buffer brings the
  // producer's rate state.
  encoder.set_rates(800'000, 30.0);
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  {
    std::lock_guard lock(producer.rates->mutex);
    EXPECT_TRUE(producer.rates->rates_pending);
    EXPECT_EQ(producer.rates->target_bitrate_bps, 800'000u);
    EXPECT_EQ(producer.rates->target_frame_rate, 30.0);
    // Plays the producer's part by marking the rates as taken, so that a second delivery would
    // show up below.
    producer.rates->rates_pending = false;
  }
  // A requested key frame does not hold back the delta at hand: it is sent, and the request goes
  // to the producer through the flag.
  EXPECT_EQ(admit(encoder, producer.frame(false), true), Verdict::Send);
  EXPECT_FALSE(producer.rates->rates_pending);  // the change reached the producer once
  EXPECT_TRUE(producer.keyframe_request->load());
}

TEST(PassthroughEncoder, RefusesBadFrames) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer, h264;
  h264.codec = EncodedCodec::H264;
  auto pixels = engine::I420Buffer::create(4, 4);
  EXPECT_EQ(encoder.admit(pixels.get(), false).code, kCodecBadParameter);
  EXPECT_EQ(encoder.admit(h264.frame(true).get(), false).code, kCodecBadParameter);
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  // The empty unit takes sequence 1, so the delta after it has number 2 and is held for the lost
  // frame. That hold adds no error line: the three lines below belong to the three refusals.
  EXPECT_EQ(encoder.admit(producer.frame(false, {}).get(), false).code, kCodecBadParameter);
  EXPECT_EQ(admit(encoder, producer.frame(false)), Verdict::Hold);  // out of sync after the empty unit
  EXPECT_EQ(capture.engine_lines(Level::Error),
            (std::vector<std::string>{"PassthroughVideoEncoder received a non-encoded frame buffer",
                                      "PassthroughVideoEncoder frame codec does not match sender codec",
                                      "PassthroughVideoEncoder received an empty frame"}));
}

TEST(PassthroughEncoder, CallbackFailureLosesSync) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer;
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  // The frame was admitted but not delivered, so the receiver may lack it. The next delta has the
  // right number and is still held.
  EXPECT_EQ(encoder.callback_failed(-3), kCodecError);
  EXPECT_EQ(admit(encoder, producer.frame(false)), Verdict::Hold);
  EXPECT_EQ(capture.engine_lines(Level::Error), std::vector<std::string>{"PassthroughVideoEncoder callback failed -3"});
}

TEST(PassthroughEncoder, NonAv1UnitsAreNotCopied) {
  PassthroughEncoderCore encoder(VideoCodecType::VP8);
  Producer producer;
  const auto buffer = producer.frame(true);
  // Compares shared pointers and not bytes: the unit handed on must be the producer's own buffer.
  EXPECT_EQ(encoder.admit(buffer.get(), false).access_unit, buffer->data());
}

// Joined with the frame below, this makes the seven-byte key unit that the normalising test
// expects.
const Bytes kSequenceHeader = {0x0A, 0x02, 0xAA, 0xBB};
const Bytes kFrameObu = {0x32, 0x01, 0x00};

TEST(PassthroughEncoder, NormalisesAv1AndRepeatsTheSequenceHeader) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(VideoCodecType::AV1);
  Producer producer;
  producer.codec = EncodedCodec::AV1;
  // A frame without an access unit becomes empty bytes, so a refusal shows up as a mismatch in the
  // comparisons.
  const auto send = [&](bool key, Bytes unit) {
    const auto decision = encoder.admit(producer.frame(key, std::move(unit)).get(), false);
    return decision.access_unit ? *decision.access_unit : Bytes{};
  };
  Bytes with_header = kSequenceHeader;
  with_header.insert(with_header.end(), kFrameObu.begin(), kFrameObu.end());
  Bytes delimited = {0x12, 0x00};
  delimited.insert(delimited.end(), kFrameObu.begin(), kFrameObu.end());

  // A key frame that brings its own header goes out unchanged, and the encoder remembers that
  // header for later key frames.
  EXPECT_EQ(send(true, with_header), with_header);
  EXPECT_EQ(send(false, delimited), kFrameObu);       // temporal delimiter dropped, no header on a delta
  EXPECT_EQ(send(true, kFrameObu), with_header);      // the remembered header goes in front of a key frame

  Bytes ivf(32, 0);
  // Starts with the signature of an IVF file, a container and not a bare AV1 unit, so it must be
  // refused and logged.
  ivf[0] = 'D', ivf[1] = 'K', ivf[2] = 'I', ivf[3] = 'F';
  EXPECT_EQ(encoder.admit(producer.frame(true, ivf).get(), false).code, kCodecBadParameter);
  EXPECT_EQ(capture.engine_lines(Level::Error),
            std::vector<std::string>{"PassthroughVideoEncoder received an AV1 frame that WebRTC cannot packetize"});

  const PassthroughSettings settings{VideoCodecType::AV1, std::nullopt};
  encoder.init_encode(&settings);  // forgets the remembered header
  // With no header remembered there is nothing to put in front, and the key frame goes out as it
  // came.
  EXPECT_EQ(send(true, kFrameObu), kFrameObu);
}

}  // namespace
}  // namespace kest::rtc::bridge
