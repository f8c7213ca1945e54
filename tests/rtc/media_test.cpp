// Media through the typed wrapper end to end: a local video source seen by a
// video stream on the other side of a loopback pair, transceivers whose
// directions change as tracks are replaced and removed, and the keep-alive
// pictures of a source nothing was captured into yet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/crypto/frame_crypto_transformer.hpp"
#include "loopback_pair.hpp"
#include "rtc/log_capture.hpp"
#include "rtc/frame_cryptor.hpp"
#include "rtc/video_stream.hpp"

namespace kest::rtc::testing {
namespace {

struct Yuv {
  std::uint8_t y, u, v;
  bool operator==(const Yuv&) const = default;
};

// Red and blue differ by 40, 150 and 130 in the three planes, far more than the tolerance of
// near(), so a picture of one cannot pass for the other.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kBlack{0, 128, 128};

I420Buffer picture(std::uint32_t width, std::uint32_t height, Yuv colour) {
  auto buffer = I420Buffer::create(width, height);
  auto [y, u, v] = buffer.data_mut();
  std::ranges::fill(y, colour.y);
  std::ranges::fill(u, colour.u);
  std::ranges::fill(v, colour.v);
  return buffer;
}

// Samples the middle of the picture. The chroma planes have half the size in both directions, so
// row and column are halved before the stride is applied: in a 320x240 picture luma is read at row
// 120, column 160, and chroma at row 60, column 80.
Yuv centre(const VideoBuffer& buffer) {
  auto i420 = buffer.to_i420();
  auto [y, u, v] = i420.data();
  auto [stride_y, stride_u, stride_v] = i420.strides();
  const std::uint32_t row = i420.height() / 2;
  const std::uint32_t column = i420.width() / 2;
  return {y[row * stride_y + column], u[row / 2 * stride_u + column / 2], v[row / 2 * stride_v + column / 2]};
}

// Lossy coding shifts the samples a little, so colours that went through a codec are compared with
// a tolerance of 8 per plane.
bool near(Yuv a, Yuv b) {
  return std::abs(a.y - b.y) <= 8 && std::abs(a.u - b.u) <= 8 && std::abs(a.v - b.v) <= 8;
}

// Captures 30 pictures a second of one colour.
class Camera {
 public:
  Camera(NativeVideoSource source, std::uint32_t width, std::uint32_t height, Yuv colour)
      : source_(std::move(source)), colour_(colour) {
    // Started in the constructor's body, when the source, the colour and the stop flag that the
    // loop reads are already initialised.
    thread_ = std::thread([this, width, height] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        VideoFrame frame;
        frame.buffer = std::make_unique<I420Buffer>(picture(width, height, colour_));
        source_.capture_frame(frame);
        // Counted from the previous deadline and not from the current time, so the time spent on a
        // capture does not add up to drift. After a stall the loop captures without sleeping until
        // it has caught up.
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Camera() {
    // Must come before the join, or the loop would never end; the thread notices it after at most
    // the rest of its current sleep.
    stop_ = true;
    thread_.join();
  }

 private:
  NativeVideoSource source_;
  const Yuv colour_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads a stream until a frame of the colour arrives; that frame, or none.
std::optional<VideoFrame> frame_of(Executor& executor, NativeVideoStream& stream, Yuv colour) {
  // Pictures of another colour are skipped, such as those still on their way when a track is
  // replaced. At 30 pictures a second, 300 reads cover about ten seconds of video.
  for (int read = 0; read < 300; ++read) {
    auto frame = executor.run(stream.next(), 20s);
    // The outer optional is empty when the read timed out, the inner one when the stream has
    // ended; both give up.
    if (!frame || !*frame) return std::nullopt;
    if (near(centre(*(*frame)->buffer), colour)) return std::move(**frame);
  }
  return std::nullopt;
}

// Adds to the pair a record of the tracks that arrive at `b`, which is the receiving side in these
// tests.
class Media : public LoopbackPair {
 protected:
  Media() {
    b->pc.on_track([this](TrackEvent event) { tracks.update([&] { events.push_back(std::move(event)); }); });
  }
  // The handler writes to `events` and `tracks`, which are destroyed before the base destructor
  // closes the connections, so it is taken off here first.
  ~Media() override { b->pc.on_track({}); }

  std::optional<TrackEvent> first_track() {
    if (!tracks.wait_for([&] { return !events.empty(); })) return std::nullopt;
    std::optional<TrackEvent> event;
    // update() is used for its lock, to read the list safely. The event is copied and stays in the
    // list, so later calls return the same one.
    tracks.update([&] { event = events.front(); });
    return event;
  }

  Waiter tracks;
  std::vector<TrackEvent> events;  // guarded by tracks
};

TEST_F(Media, VideoArrivesWithItsSizeAndColour) {
  ASSERT_TRUE(a && b);
  NativeVideoSource source({320, 240}, false);
  auto track = factory.create_video_track("camera", source);
  EXPECT_EQ(track.id(), "camera");
  auto added = a->pc.add_transceiver(track, {.direction = RtpTransceiverDirection::SendOnly, .stream_ids = {"s"}});
  ASSERT_TRUE(added) << to_string(added.error());
  Camera camera(source, 320, 240, kRed);
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);

  auto event = first_track();
  ASSERT_TRUE(event);
  ASSERT_FALSE(event->track.is_audio());
  EXPECT_EQ(event->track.state(), TrackState::Live);
  ASSERT_EQ(event->streams.size(), 1u);
  EXPECT_EQ(event->streams[0].id(), "s");
  // A queue of one keeps just the newest picture, so a slow reader does not work through a
  // backlog.
  NativeVideoStream stream(event->track.video(), 1);
  auto frame = frame_of(executor, stream, kRed);
  ASSERT_TRUE(frame) << "no red picture arrived";
  EXPECT_EQ(frame->buffer->width(), 320u);
  EXPECT_EQ(frame->buffer->height(), 240u);
  EXPECT_EQ(source.video_resolution(), (VideoResolution{320, 240}));
}

TEST_F(Media, TransceiversFollowReplacedAndRemovedTracks) {
  ASSERT_TRUE(a && b);
  NativeVideoSource red_source({160, 120}, false);
  NativeVideoSource blue_source({160, 120}, false);
  auto added = a->pc.add_transceiver(factory.create_video_track("red", red_source),
                                     {.direction = RtpTransceiverDirection::SendOnly, .stream_ids = {"s"}});
  ASSERT_TRUE(added);
  // The mid is assigned by negotiation, so there is none yet; after the first round both sides
  // must report the same one.
  EXPECT_EQ(added->mid(), std::nullopt);
  Camera red(red_source, 160, 120, kRed);
  Camera blue(blue_source, 160, 120, kBlue);
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  EXPECT_TRUE(added->mid().has_value());
  EXPECT_EQ(added->direction(), RtpTransceiverDirection::SendOnly);
  ASSERT_EQ(b->pc.transceivers().size(), 1u);
  // The receiving side's transceiver was created by the offer and mirrors its direction: SendOnly
  // at `a` becomes RecvOnly at `b`.
  EXPECT_EQ(b->pc.transceivers()[0].direction(), RtpTransceiverDirection::RecvOnly);
  EXPECT_EQ(b->pc.transceivers()[0].mid(), added->mid());

  auto event = first_track();
  ASSERT_TRUE(event);
  NativeVideoStream stream(event->track.video(), 1);
  ASSERT_TRUE(frame_of(executor, stream, kRed)) << "no red picture arrived";

  // Replaced without a new negotiation.
  auto sender = added->sender();
  // Only the track behind the sender changes. The stream at `b` is the one opened for the red
  // track, and blue pictures must turn up in it.
  ASSERT_TRUE(sender.set_track(factory.create_video_track("blue", blue_source)));
  EXPECT_EQ(sender.track()->id(), "blue");
  ASSERT_TRUE(frame_of(executor, stream, kBlue)) << "the replaced track's picture never arrived";

  ASSERT_TRUE(a->pc.remove_track(sender));
  EXPECT_EQ(added->sender().track(), std::nullopt);
  // Removing the track leaves the transceiver in place but takes away its sending half, and
  // SendOnly without sending is Inactive. The other side learns of it through the second
  // negotiation, after which both local descriptions say so.
  EXPECT_EQ(added->direction(), RtpTransceiverDirection::Inactive);
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  EXPECT_NE(a->pc.current_local_description()->to_string().find("a=inactive"), std::string::npos);
  EXPECT_NE(b->pc.current_local_description()->to_string().find("a=inactive"), std::string::npos);
}

TEST_F(Media, RefusedRtpParametersCarryTheEnginesTexts) {
  ASSERT_TRUE(a && b);
  NativeVideoSource source({160, 120}, false);
  auto added = a->pc.add_transceiver(factory.create_video_track("v", source),
                                     {.direction = RtpTransceiverDirection::SendOnly});
  ASSERT_TRUE(added);
  auto parameters = added->sender().parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  // Doubles the single encoding, which makes the parameters ask for two layers.
  parameters.encodings.push_back(parameters.encodings.front());
  EXPECT_EQ(added->sender().set_parameters(parameters),
            std::unexpected(RtcError{RtcErrorType::Internal,
                                     "Exactly one encoding can be sent: simulcast layers are not supported by this "
                                     "engine"}));
  EXPECT_EQ(added->set_codec_preferences({{.mime_type = "video/NOPE", .clock_rate = 90000}}),
            std::unexpected(RtcError{RtcErrorType::Internal,
                                     "Invalid codec preferences: Missing codec from codec capabilities."}));
  // This sender belongs to `b`, so `a` must refuse to remove it even though it is a valid sender
  // of the same factory.
  auto other = b->pc.add_transceiver_for_media(MediaType::Video, {});
  ASSERT_TRUE(other);
  EXPECT_EQ(a->pc.remove_track(other->sender()),
            std::unexpected(RtcError{RtcErrorType::Internal, "The sender is not part of this peer connection"}));
}

// Encrypted video in each codec the engine sends: the sender's cryptor
// encrypts every frame before packetization, the receiver's (installed as the
// track appears, before any packet) decrypts after depacketization.
class EncryptedVideo : public Media, public ::testing::WithParamInterface<std::string> {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  // The receiver's cryptor, holding `receiver_key`; none when the call did not come up.
  std::optional<FrameCryptor> start(const Bytes& receiver_key) {
    // Both providers derive keys the same way and file them under "alice" at index 0, the name
    // both cryptors use. The tests therefore differ in nothing but the receiver's key bytes.
    KeyProvider sender_keys({.key_derivation = KeyDerivation::Hkdf});
    KeyProvider receiver_keys({.key_derivation = KeyDerivation::Hkdf});
    if (!sender_keys.set_key("alice", 0, call_key) || !receiver_keys.set_key("alice", 0, receiver_key)) return {};
    auto added = a->pc.add_transceiver(factory.create_video_track("camera", source),
                                       {.direction = RtpTransceiverDirection::SendOnly, .stream_ids = {"s"}});
    if (!added) return {};
    std::vector<RtpCodecCapability> codec;
    // Keeps just the codec under test, so that negotiation cannot settle on another one. If the
    // factory does not offer it, the start fails here.
    for (const auto& c : factory.rtp_sender_capabilities(MediaType::Video).codecs)
      if (c.mime_type == GetParam()) codec.push_back(c);
    if (codec.empty() || !added->set_codec_preferences(codec)) return {};
    sender_cryptor = FrameCryptor::for_sender(factory, "alice", EncryptionAlgorithm::AesGcm, sender_keys,
                                              added->sender());
    sender_cryptor->set_enabled(true);
    // Takes the place of the handler set by Media, because the cryptor has to be installed from
    // within the track event. The key provider is captured by value, since the handler outlives
    // this call.
    b->pc.on_track([this, receiver_keys](TrackEvent event) {
      auto cryptor = FrameCryptor::for_receiver(factory, "alice", EncryptionAlgorithm::AesGcm, receiver_keys,
                                                event.receiver);
      cryptor.set_enabled(true);
      // The cryptor and the event are stored under one lock, and the cryptor is already enabled by
      // then. Once first_track() sees an event, the receiver's cryptor is there too.
      tracks.update([&] {
        receiver_cryptor = cryptor;
        events.push_back(std::move(event));
      });
    });
    camera.emplace(source, 320, 240, kRed);
    // negotiate() returns the failing step, so a filled result means failure.
    if (negotiate(*a, *b) || !first_track()) return {};
    std::optional<FrameCryptor> cryptor;
    tracks.update([&] { cryptor = receiver_cryptor; });
    return cryptor;
  }

  // Reads the transformer's own count of the frames it dropped.
  std::uint64_t dropped(const FrameCryptor& cryptor) { return cryptor.handle()->engine_transformer()->dropped_frames(); }

  const Bytes call_key{'c', 'a', 'l', 'l'};
  NativeVideoSource source{{320, 240}, false};
  std::optional<FrameCryptor> sender_cryptor;
  std::optional<FrameCryptor> receiver_cryptor;  // guarded by tracks
  // Declared last and so destroyed first, which ends the capturing thread before the cryptors and
  // the source go.
  std::optional<Camera> camera;
};

TEST_P(EncryptedVideo, TheKeyHolderSeesThePictures) {
  ASSERT_TRUE(a && b);
  auto cryptor = start(call_key);
  ASSERT_TRUE(cryptor) << "the call did not come up";
  NativeVideoStream stream(events.front().track.video(), 1);
  auto frame = frame_of(executor, stream, kRed);
  ASSERT_TRUE(frame) << "no red picture arrived";
  EXPECT_EQ(frame->buffer->width(), 320u);
  EXPECT_EQ(frame->buffer->height(), 240u);
  // With the right key no frame may be lost to decryption, not even the first ones, which shows
  // that the cryptor was in place in time.
  EXPECT_EQ(dropped(*cryptor), 0u);
}

TEST_P(EncryptedVideo, AnotherKeyGetsNoPictureAndCountsTheFailures) {
  ASSERT_TRUE(a && b);
  auto cryptor = start(Bytes{'o', 't', 'h', 'e', 'r'});
  ASSERT_TRUE(cryptor) << "the call did not come up";
  // Opened before the wait, so a picture that did get through would be queued here for the last
  // check. The loop below sleeps at most 200 times 100 ms, which is 20 seconds.
  NativeVideoStream stream(events.front().track.video(), 1);
  // Nothing signals a drop: poll the count, bounded. 30 frames are a second of video.
  for (int i = 0; i < 200 && dropped(*cryptor) < 30; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_GE(dropped(*cryptor), 30u);
  // An empty outer optional means that the read timed out. A stream that had ended would give a
  // filled one with no frame in it and fail this check.
  EXPECT_EQ(executor.run(stream.next(), 1s), std::nullopt) << "a picture came through";
}

// Test names may not contain a slash, so the first six characters, "video/", are cut off:
// "video/VP8" becomes "VP8".
INSTANTIATE_TEST_SUITE_P(Codecs, EncryptedVideo, ::testing::Values("video/VP8", "video/VP9", "video/H264"),
                         [](const auto& info) { return info.param.substr(6); });

TEST(NativeVideoSourceKeepAlive, BlackPicturesUntilTheFirstCapture) {
  auto factory = loopback_factory();
  Executor executor;
  // Nothing is captured at first: the source is given an executor, and the black pictures come
  // from the source itself.
  NativeVideoSource source({64, 48}, false, executor.io().get_executor());
  NativeVideoStream stream(factory.create_video_track("idle", source));
  // Two reads show that the picture repeats. No codec lies between source and stream here, so the
  // colour is compared exactly.
  for (int i = 0; i < 2; ++i) {
    auto frame = executor.run(stream.next(), 5s);
    ASSERT_TRUE(frame && *frame) << "no keep-alive picture";
    EXPECT_EQ((*frame)->buffer->width(), 64u);
    EXPECT_EQ((*frame)->buffer->height(), 48u);
    EXPECT_EQ(centre(*(*frame)->buffer), kBlack);
  }
  VideoFrame captured;
  captured.buffer = std::make_unique<I420Buffer>(picture(64, 48, kRed));
  source.capture_frame(captured);
  // Black pictures that were queued before the capture are skipped on the way to the red one.
  EXPECT_TRUE(frame_of(executor, stream, kRed));
  EXPECT_EQ(stream.dropped_frames(), 0u);
}

TEST(NativeVideoSourceSize, TakenFromTheFirstFrameWhenNotGiven) {
  // A size of 0 by 0 leaves the resolution open until the first captured frame sets it.
  NativeVideoSource source({0, 0}, false);
  VideoFrame frame;
  frame.buffer = std::make_unique<I420Buffer>(picture(96, 64, kBlue));
  source.capture_frame(frame);
  EXPECT_EQ(source.video_resolution(), (VideoResolution{96, 64}));
}

TEST(NativeVideoStreamQueue, KeepsTheNewestAndCountsDrops) {
  auto factory = loopback_factory();
  Executor executor;
  NativeVideoSource source({32, 32}, false);
  auto track = factory.create_video_track("queue", source);
  // The second argument bounds the queue: 1 keeps the newest frame, 4 the last four, and 0 sets no
  // bound.
  NativeVideoStream newest(track, 1);
  NativeVideoStream ring(track, 4);
  NativeVideoStream all(track, 0);
  for (int i = 1; i <= 10; ++i) {
    VideoFrame frame;
    frame.timestamp_us = i;
    frame.buffer = std::make_unique<I420Buffer>(picture(32, 32, kBlue));
    source.capture_frame(frame);
  }
  auto order = [](NativeVideoStream& stream) {
    std::vector<std::int64_t> stamps;
    while (auto frame = stream.try_next()) stamps.push_back(frame->timestamp_us);
    return stamps;
  };
  // The unbounded stream serves as the reference for the others, so the test relies on the order
  // of the stamps and not on their exact values.
  const auto all_stamps = order(all);
  ASSERT_EQ(all_stamps.size(), 10u);
  EXPECT_TRUE(std::ranges::is_sorted(all_stamps));
  // Ten frames went in before the first read: one slot leaves 9 dropped, four slots leave 6.
  EXPECT_EQ(order(newest), std::vector(all_stamps.end() - 1, all_stamps.end()));
  EXPECT_EQ(newest.dropped_frames(), 9u);
  EXPECT_EQ(order(ring), std::vector(all_stamps.end() - 4, all_stamps.end()));
  EXPECT_EQ(ring.dropped_frames(), 6u);
  EXPECT_EQ(all.dropped_frames(), 0u);

  // Closing must complete a read with an empty frame. The outer optional being filled shows that
  // the read ended and did not time out.
  all.close();
  auto ended = executor.run(all.next(), 5s);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

// A reader that shows pictures and falls behind gets the newest frame when
// it looks again, and frames it never saw are no fault to warn about; a ring
// that overflows is.
TEST(NativeVideoStreamQueue, ASlowReaderOfTheNewestFrameGetsTheLatestAndOnlyARingWarns) {
  auto factory = loopback_factory();
  NativeVideoSource source({32, 32}, false);
  auto track = factory.create_video_track("slow", source);
  // Emptied before the streams exist, so the count below covers this test's records only.
  auto& log = test::LogCapture::fresh();
  NativeVideoStream newest(track, 1);
  NativeVideoStream ring(track, 4);
  NativeVideoStream all(track, 0);  // the stamps as the track gives them
  auto capture = [&source](std::int64_t stamp) {
    VideoFrame frame;
    frame.timestamp_us = stamp;
    frame.buffer = std::make_unique<I420Buffer>(picture(32, 32, kRed));
    source.capture_frame(frame);
  };
  auto warnings = [&log] {
    std::size_t count = 0;
    for (const auto& record : log.records())
      count += record.target == "libwebrtc::imp::video_stream" && record.level == kest::log::Level::Warn;
    return count;
  };
  // Each turn captures five frames before the reader looks once. The stamps run 1 to 5, 11 to 15
  // and 21 to 25, so they keep rising across turns.
  for (std::int64_t busy_turn = 0; busy_turn < 3; ++busy_turn) {
    for (std::int64_t i = 1; i <= 5; ++i) capture(busy_turn * 10 + i);  // while the reader is busy
    std::optional<std::int64_t> last;
    while (auto frame = all.try_next()) last = frame->timestamp_us;
    auto frame = newest.try_next();
    ASSERT_TRUE(frame && last);
    EXPECT_EQ(frame->timestamp_us, *last);
    // The four older frames of the turn were replaced, so nothing is left after the newest one.
    EXPECT_FALSE(newest.try_next());
  }
  // The single slot loses 4 of 5 frames in each of three turns, 12 in all. The ring is not read at
  // all: of 15 frames it holds 4 and has dropped 11.
  EXPECT_EQ(newest.dropped_frames(), 12u);
  EXPECT_EQ(ring.dropped_frames(), 11u);
  // Eleven drops from the ring give one warning, and the twelve of the newest-frame stream give
  // none.
  EXPECT_EQ(warnings(), 1u) << "the ring's first overflow";
}

}  // namespace
}  // namespace kest::rtc::testing
