/*
 * Checks the pass-through video encoder at three levels: the factory's format list, the core that
 * answers each frame with a verdict, and the encoder object that hands access units to a callback.
 * A Producer stamps its frames with a source and a running sequence number and shares a keyframe
 * flag and a rate state with them, so a test can feed frames in and read back what the core asked
 * for. The core keeps state between frames: a key frame brings it into sync, while a gap, a change
 * of source, an empty unit or a failed callback takes it out, so the order of calls inside a test
 * matters.
 */
#include "rtc/bridge/passthrough_encoder.hpp"

#include <gtest/gtest.h>

#include "rtc/log_capture.hpp"

namespace kest::rtc::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kest::log::Level;
using Verdict = PassthroughEncoderCore::Verdict;

constexpr const char* kGapLine =
    "PassthroughVideoEncoder: frame gap before encoder; holding delta frames until the next keyframe";

// Stands in for one source of encoded video. Its own address is the source identity on each
// buffer, so two Producers count as two streams even when their sequence numbers agree, and a copy
// would count as a different source.
struct Producer {
  EncodedCodec codec = EncodedCodec::VP8;
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<EncodedRateControlState> rates = std::make_shared<EncodedRateControlState>();
  std::uint64_t next_sequence = 0;

  // An explicit sequence number also moves the counter: frame(false, {7}, 5) is numbered 5 and the
  // next frame without one gets 6. That lets a test open a single gap and then carry on without
  // numbering the rest by hand.
  std::shared_ptr<EncodedVideoFrameBuffer> frame(bool key, Bytes data = {1, 2, 3},
                                                 std::optional<std::uint64_t> sequence = {}) {
    auto buffer =
        std::make_shared<EncodedVideoFrameBuffer>(codec, key ? EncodedFrameKind::Key : EncodedFrameKind::Delta,
                                                  std::make_shared<const Bytes>(std::move(data)), 640, 360);
    buffer->keyframe_request = keyframe_request;
    buffer->rate_control = rates;
    buffer->source = this;
    buffer->sequence = sequence.value_or(next_sequence);
    next_sequence = buffer->sequence + 1;
    return buffer;
  }
};

TEST(PassthroughFactory, OffersSixFormatsAndAnswersSupport) {
  const auto& formats = passthrough_formats();
  ASSERT_EQ(formats.size(), 6u);
  EXPECT_EQ(formats[2],
            (engine::SdpVideoFormat{"AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}, {"L1T1"}}));
  EXPECT_EQ(formats[3].parameters.at("profile-level-id"), "42e01f");

  struct Case {
    std::string name;
    std::optional<std::string> mode;
    bool supported;
  };
  // AV1 is accepted with L1T1 or with no mode but refused with L3T3, while VP9 takes L3T3. HEVC is
  // accepted as another name for H265, and lower-case h264 is refused here, by passthrough_serves
  // and by the factory, which returns null for it.
  const Case cases[] = {
      {"AV1", "L3T3", false},       {"AV1", "L1T1", true},         {"AV1", std::nullopt, true},  {"VP9", "L3T3", true},
      {"HEVC", std::nullopt, true}, {"h264", std::nullopt, false}, {"FOO", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto support = passthrough_codec_support(engine::SdpVideoFormat(c.name), c.mode);
    EXPECT_EQ(support.is_supported, c.supported) << c.name;
    EXPECT_EQ(support.is_power_efficient, c.supported) << c.name;
  }
  EXPECT_FALSE(passthrough_serves(engine::SdpVideoFormat("h264")));
  EXPECT_TRUE(passthrough_serves(engine::SdpVideoFormat("H265")));
  EXPECT_EQ(codec_type_of_name("HEVC"), engine::VideoCodecType::H265);
  PassthroughVideoEncoderFactory factory;
  EXPECT_EQ(factory.get_supported_formats().size(), 6u);
  EXPECT_EQ(factory.create({}, engine::SdpVideoFormat("h264")), nullptr);
  EXPECT_NE(factory.create({}, engine::SdpVideoFormat("VP9")), nullptr);
}

engine::VideoCodec settings_for(engine::VideoCodecType codec, std::optional<std::string> mode = {}) {
  engine::VideoCodec settings;
  settings.codec_type = codec;
  settings.scalability_mode = std::move(mode);
  return settings;
}

TEST(PassthroughEncoder, InitEncodeChecksCodecAndDefaultsAv1Mode) {
  PassthroughEncoderCore av1(engine::VideoCodecType::AV1);
  EXPECT_EQ(av1.init_encode(settings_for(engine::VideoCodecType::VP8)), engine::kVideoCodecErrParameter);
  EXPECT_EQ(av1.init_encode(settings_for(engine::VideoCodecType::AV1)), engine::kVideoCodecOk);
  // A missing AV1 mode is filled in as L1T1 in the stored settings. A mode that is given is kept
  // as it stands, even L3T3, which the support query above turns down: init_encode does not repeat
  // that check.
  EXPECT_EQ(av1.settings()->scalability_mode, "L1T1");
  EXPECT_EQ(av1.init_encode(settings_for(engine::VideoCodecType::AV1, "L3T3")), engine::kVideoCodecOk);
  EXPECT_EQ(av1.settings()->scalability_mode, "L3T3");
}

// Keeps only the verdict. The core gets a raw pointer, which is good for the length of the call
// because a temporary buffer passed in here lives until the caller's full expression ends.
Verdict admit(PassthroughEncoderCore& encoder, const std::shared_ptr<EncodedVideoFrameBuffer>& buffer,
              bool key_requested = false) {
  return encoder.admit(buffer.get(), key_requested).verdict;
}

TEST(PassthroughEncoder, FirstDeltaFrameIsHeldWithoutGapLine) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer;
  // The core starts out of sync, so a delta frame cannot be sent first. Holding it is not an
  // error: the code stays Ok and the producer's keyframe flag is raised. No gap line is logged,
  // since no stream was running that could be broken.
  const auto decision = encoder.admit(producer.frame(false).get(), false);
  EXPECT_EQ(decision.verdict, Verdict::Hold);
  EXPECT_EQ(decision.code, engine::kVideoCodecOk);
  EXPECT_TRUE(producer.keyframe_request->load());
  EXPECT_TRUE(capture.engine_lines(Level::Debug).empty());
}

TEST(PassthroughEncoder, GapHoldsDeltasUntilTheNextKeyFrame) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer;
  struct Step {
    bool key;
    std::uint64_t sequence;
    Verdict verdict;
  };
  // After 0, 1 and 2 the core expects 3, so 4 is a gap and is held. Frames 5 and 6 follow 4
  // without a break but are held as well, because they depend on a picture that was not sent. Key
  // frame 7 restores sync and delta 8 goes out.
  const Step steps[] = {{true, 0, Verdict::Send},  {false, 1, Verdict::Send}, {false, 2, Verdict::Send},
                        {false, 4, Verdict::Hold}, {false, 5, Verdict::Hold}, {false, 6, Verdict::Hold},
                        {true, 7, Verdict::Send},  {false, 8, Verdict::Send}};
  for (const Step& step : steps) {
    EXPECT_EQ(admit(encoder, producer.frame(step.key, {1}, step.sequence)), step.verdict) << step.sequence;
  }
  // Engine info lines land at the program's debug level.
  EXPECT_EQ(capture.engine_lines(Level::Debug), std::vector<std::string>{kGapLine});
}

TEST(PassthroughEncoder, SwitchingSourcesIsAGap) {
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer a, b;
  EXPECT_EQ(admit(encoder, a.frame(true)), Verdict::Send);
  // Both producers start at sequence 0. The key frame from b is sent despite the change of source,
  // because a key frame needs nothing before it.
  EXPECT_EQ(admit(encoder, b.frame(true)), Verdict::Send);
  // Frame 1 from a would follow a's own frame 0, but the stream now belongs to b, so this is a
  // gap. Sync is then lost for b too, which is why b's otherwise contiguous frame 1 is held on the
  // next line.
  EXPECT_EQ(admit(encoder, a.frame(false)), Verdict::Hold);
  EXPECT_EQ(admit(encoder, b.frame(false)), Verdict::Hold);
}

TEST(PassthroughEncoder, PassesRatesOnceAndKeyFrameRequests) {
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer;
  // No producer is known yet when the rates are set, so the core has to remember them and deliver
  // them through the first frame it admits.
  encoder.set_rates(800'000, 30.0);
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  {
    // The rate state is shared with the producer, so it is read and cleared under its mutex.
    // Clearing rates_pending plays the producer's part in taking the change; the scope drops the
    // lock before the next admit.
    std::lock_guard lock(producer.rates->mutex);
    EXPECT_TRUE(producer.rates->rates_pending);
    EXPECT_EQ(producer.rates->target_bitrate_bps, 800'000u);
    EXPECT_EQ(producer.rates->target_frame_rate, 30.0);
    producer.rates->rates_pending = false;
  }
  // A keyframe request does not stop the delta frame in hand, which continues the stream and is
  // sent. The request only raises the producer's flag, to be met by a later frame.
  EXPECT_EQ(admit(encoder, producer.frame(false), true), Verdict::Send);
  EXPECT_FALSE(producer.rates->rates_pending);  // the change reached the producer once
  EXPECT_TRUE(producer.keyframe_request->load());
}

TEST(PassthroughEncoder, RefusesBadFrames) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer, h264;
  h264.codec = EncodedCodec::H264;
  // A plain pixel buffer is a valid frame buffer but carries no encoded data, so it must be
  // refused by its kind before any encoded field is read.
  auto pixels = engine::I420Buffer::create(4, 4);
  EXPECT_EQ(encoder.admit(pixels.get(), false).code, engine::kVideoCodecErrParameter);
  EXPECT_EQ(encoder.admit(h264.frame(true).get(), false).code, engine::kVideoCodecErrParameter);
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  EXPECT_EQ(encoder.admit(producer.frame(false, {}).get(), false).code, engine::kVideoCodecErrParameter);
  EXPECT_EQ(admit(encoder, producer.frame(false)), Verdict::Hold);  // out of sync after the empty unit
  EXPECT_EQ(capture.engine_lines(Level::Error),
            (std::vector<std::string>{"PassthroughVideoEncoder received a non-encoded frame buffer",
                                      "PassthroughVideoEncoder frame codec does not match sender codec",
                                      "PassthroughVideoEncoder received an empty frame"}));
}

TEST(PassthroughEncoder, CallbackFailureLosesSync) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer;
  EXPECT_EQ(admit(encoder, producer.frame(true)), Verdict::Send);
  // The callback's own code, -3, goes into the log, while the caller gets the general error code.
  EXPECT_EQ(encoder.callback_failed(-3), engine::kVideoCodecError);
  // This delta is number 1 after key frame 0, so the numbering shows no gap. It is held only
  // because the failed callback means the receiver may lack the frame it builds on.
  EXPECT_EQ(admit(encoder, producer.frame(false)), Verdict::Hold);
  EXPECT_EQ(capture.engine_lines(Level::Error), std::vector<std::string>{"PassthroughVideoEncoder callback failed -3"});
}

TEST(PassthroughEncoder, NonAv1UnitsAreNotCopied) {
  PassthroughEncoderCore encoder(engine::VideoCodecType::VP8);
  Producer producer;
  const auto buffer = producer.frame(true);
  EXPECT_EQ(encoder.admit(buffer.get(), false).access_unit, buffer->data());
}

const Bytes kSequenceHeader = {0x0A, 0x02, 0xAA, 0xBB};
const Bytes kFrameObu = {0x32, 0x01, 0x00};

TEST(PassthroughEncoder, NormalisesAv1AndRepeatsTheSequenceHeader) {
  auto& capture = test::LogCapture::fresh();
  PassthroughEncoderCore encoder(engine::VideoCodecType::AV1);
  Producer producer;
  producer.codec = EncodedCodec::AV1;
  // A frame without an access unit comes back as an empty vector, so a wrongly held or refused
  // frame shows up as a mismatch instead of a null dereference.
  const auto send = [&](bool key, Bytes unit) {
    const auto decision = encoder.admit(producer.frame(key, std::move(unit)).get(), false);
    return decision.access_unit ? *decision.access_unit : Bytes{};
  };
  Bytes with_header = kSequenceHeader;
  with_header.insert(with_header.end(), kFrameObu.begin(), kFrameObu.end());
  Bytes delimited = {0x12, 0x00};
  delimited.insert(delimited.end(), kFrameObu.begin(), kFrameObu.end());

  // Order matters from here on: this key frame both passes unchanged and teaches the core the
  // sequence header that the third call relies on.
  EXPECT_EQ(send(true, with_header), with_header);
  EXPECT_EQ(send(false, delimited), kFrameObu);   // temporal delimiter dropped, no header on a delta
  EXPECT_EQ(send(true, kFrameObu), with_header);  // the remembered header goes in front of a key frame

  // Thirty-two bytes beginning with the IVF signature make a container header, not an AV1 unit. It
  // is refused although it is marked as a key frame.
  Bytes ivf(32, 0);
  ivf[0] = 'D', ivf[1] = 'K', ivf[2] = 'I', ivf[3] = 'F';
  EXPECT_EQ(encoder.admit(producer.frame(true, ivf).get(), false).code, engine::kVideoCodecErrParameter);
  EXPECT_EQ(capture.engine_lines(Level::Error),
            std::vector<std::string>{"PassthroughVideoEncoder received an AV1 frame that WebRTC cannot packetize"});

  encoder.init_encode(settings_for(engine::VideoCodecType::AV1));  // forgets the remembered header
  // With no header remembered, a key frame that lacks one is still sent, just as it came. Before
  // the reset the same three bytes came out as seven.
  EXPECT_EQ(send(true, kFrameObu), kFrameObu);
}

class RecordingCallback : public engine::EncodedImageCallback {
 public:
  // Stores the image before answering, so images also grows when fail is set.
  Result on_encoded_image(const engine::EncodedImage& image, const engine::CodecSpecificInfo*) override {
    images.push_back(image);
    return {fail ? Result::ErrorSendFailed : Result::Ok};
  }
  void on_dropped_frame(DropReason) override { ++dropped; }

  std::vector<engine::EncodedImage> images;
  int dropped = 0;
  bool fail = false;
};

TEST(PassthroughVideoEncoder, HandsAccessUnitsToTheCallback) {
  auto& capture = test::LogCapture::fresh();
  PassthroughVideoEncoder encoder(engine::SdpVideoFormat("VP8"));
  Producer producer;
  engine::VideoFrame frame;
  frame.rtp_timestamp = 9000;
  frame.timestamp_us = 5'000'123;
  frame.buffer = producer.frame(true, {4, 5, 6});
  // Without a callback there is nowhere to deliver, so encode refuses. The same frame is accepted
  // once a callback is registered, so the refused call did not use it up.
  EXPECT_EQ(encoder.encode(frame, nullptr), engine::kVideoCodecUninitialized);

  RecordingCallback callback;
  encoder.register_encode_complete_callback(&callback);
  EXPECT_EQ(encoder.encode(frame, nullptr), engine::kVideoCodecOk);
  ASSERT_EQ(callback.images.size(), 1u);
  const engine::EncodedImage& image = callback.images[0];
  EXPECT_EQ(std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end()), (Bytes{4, 5, 6}));
  EXPECT_EQ(image.rtp_timestamp, 9000u);
  // 5,000,123 microseconds become 5000 milliseconds; the remaining 123 are dropped.
  EXPECT_EQ(image.capture_time_ms, 5000);
  EXPECT_EQ(image.frame_type, engine::VideoFrameType::Key);
  EXPECT_EQ(image.encoded_width, 640);
  EXPECT_EQ(image.codec, engine::VideoCodecType::VP8);

  // The frame is numbered 5 where 1 was due. A held frame still counts as success for the caller
  // of encode; the callback learns of it through on_dropped_frame.
  frame.buffer = producer.frame(false, {7}, 5);  // a gap
  EXPECT_EQ(encoder.encode(frame, nullptr), engine::kVideoCodecOk);
  EXPECT_EQ(callback.dropped, 1);

  callback.fail = true;
  // It has to be a key frame: after the gap a delta would be held and never reach the failing
  // callback.
  frame.buffer = producer.frame(true);
  EXPECT_EQ(encoder.encode(frame, nullptr), engine::kVideoCodecError);
  // Releasing the encoder also forgets the callback, so the next encode fails just as it did
  // before registration and logs the same line again.
  encoder.release();
  EXPECT_EQ(encoder.encode(frame, nullptr), engine::kVideoCodecUninitialized);
  EXPECT_EQ(capture.engine_lines(Level::Error),
            (std::vector<std::string>{"PassthroughVideoEncoder callback is not registered",
                                      "PassthroughVideoEncoder callback failed 1",
                                      "PassthroughVideoEncoder callback is not registered"}));
  EXPECT_EQ(encoder.get_encoder_info().implementation_name, "Kest pre-encoded passthrough");
}

}  // namespace
}  // namespace kest::rtc::bridge
