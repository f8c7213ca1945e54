// The factory, its runtime and field trials, and a peer connection's
// operations that need no remote peer: answers, error values and wrappers.
#include <gtest/gtest.h>

#include "bridge_peers.hpp"
#include "rtc/bridge/field_trials.hpp"
#include "rtc/bridge/log_sink.hpp"
#include "rtc/bridge/rtc_runtime.hpp"
#include "rtc/log_capture.hpp"

namespace kest::rtc::bridge::testing {
namespace {

// The two members know different keys. A hit on the second key therefore shows that an empty
// answer from the first member makes the composite go on to the next one.
TEST(BridgeFieldTrials, TheCompositeAnswersTheFirstMemberThatKnowsTheKey) {
  std::vector<std::unique_ptr<engine::FieldTrialsView>> members;
  members.push_back(zero_playout_delay_field_trials());
  members.push_back(enable_warp_field_trials());
  CompositeFieldTrials both(std::move(members));
  // The copy is put through the same cases as the original, because it has to carry over the
  // members and not just the outer object.
  const auto copy = both.copy();
  // Keys match whole and case sensitive: one letter less or a lower-case spelling gives the empty
  // string, which also stands for an unknown key.
  const std::pair<std::string, std::string> cases[] = {
      {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"},
      {"WebRTC-IceHandshakeDtls", "Enabled"},
      {"WebRTC-IceHandshakeDtl", ""},
      {"webrtc-icehandshakedtls", ""},
      {"Other", ""},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_EQ(both.lookup(key), value) << key;
    EXPECT_EQ(copy->lookup(key), value) << key;
  }
}

TEST(BridgeFactory, ItsSwitchesAreLoggedOnlyWhenOn) {
  auto& log = test::LogCapture::fresh();
  // With both switches off nothing may be logged. The exact list compared below relies on this,
  // since the capture is not renewed between the two calls.
  PeerConnectionFactory::create(false, false);
  EXPECT_TRUE(log.engine_lines(kest::log::Level::Debug).empty());
  PeerConnectionFactory::create(true, true);
  EXPECT_EQ(log.engine_lines(kest::log::Level::Debug),
            (std::vector<std::string>{
                "WebRTC zero playout delay enabled with field trial: WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/",
                "WebRTC WARP: SPED enabled via field trial WebRTC-IceHandshakeDtls/Enabled/ (SNAP via "
                "RtcConfiguration.enable_sctp_snap)"}));
}

TEST(BridgeFactory, CodecNamesAndCapabilities) {
  auto factory = loopback_factory();
  using Names = std::vector<std::string>;
  // The order of the names is part of the expectation, since vectors are compared element by
  // element. A backend without an encoder here gives an empty list and not an error.
  const std::pair<VideoEncoderBackend, Names> cases[] = {
      {VideoEncoderBackend::Auto, {"VP8", "H264", "AV1", "VP9"}},
      {VideoEncoderBackend::Software, {"VP8", "H264", "AV1", "VP9"}},
      {VideoEncoderBackend::Preencoded, {"VP8", "VP9", "AV1", "H264", "H265"}},
      {VideoEncoderBackend::Hardware, {}},
      {VideoEncoderBackend::Nvenc, {}},
  };
  for (const auto& [backend, names] : cases)
    EXPECT_EQ(factory->video_encoder_codecs(backend), names) << video_encoder_backend_name(backend);

  // Media kinds cross the bridge as numbers: 1 asks for video and 0 for audio, as the MIME types
  // below confirm.
  const auto video = factory->rtp_sender_capabilities(1);
  ASSERT_FALSE(video.codecs.empty());
  EXPECT_EQ(video.codecs[0].mime_type, "video/" + video.codecs[0].name);
  const auto audio = factory->rtp_sender_capabilities(0);
  ASSERT_FALSE(audio.codecs.empty());
  EXPECT_EQ(audio.codecs[0].mime_type, "audio/opus");
}

TEST(BridgeRuntime, OneLiveWrapperPerEngineTrackAndNamedThreads) {
  auto runtime = RtcRuntime::create();
  // Just the prefix is compared, so the test does not depend on the digits that follow 0x.
  EXPECT_TRUE(runtime->network_thread()->name().starts_with("network_thread 0x"));
  EXPECT_TRUE(runtime->worker_thread()->name().starts_with("worker_thread 0x"));
  EXPECT_TRUE(runtime->signaling_thread()->name().starts_with("signaling_thread 0x"));

  auto video = std::make_shared<engine::VideoTrack>("v", std::make_shared<engine::VideoTrackSource>());
  auto first = runtime->get_or_create_media_stream_track(video);
  EXPECT_EQ(runtime->get_or_create_media_stream_track(video), first);
  EXPECT_NE(std::dynamic_pointer_cast<VideoTrack>(first), nullptr);
  // A weak pointer watches the wrapper. Once the test drops its own reference the wrapper must be
  // gone, which shows that the runtime remembers it without keeping it alive.
  std::weak_ptr<MediaStreamTrack> gone = first;
  first.reset();
  EXPECT_TRUE(gone.expired());
  auto again = runtime->get_or_create_media_stream_track(video);
  ASSERT_NE(again, nullptr);
  // The new wrapper is checked by its track id and not by comparing addresses, because the
  // allocator may hand out the address of the freed wrapper again.
  EXPECT_EQ(again->id(), "v");

  // A track without a source is enough here, since what matters is that the kind of engine track
  // decides the wrapper class.
  auto audio = std::make_shared<engine::AudioTrack>("a", nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AudioTrack>(runtime->get_or_create_media_stream_track(audio)), nullptr);
}

TEST(BridgeLogSink, RegistersAtTheSeverityTheProgramLogKeeps) {
  test::LogCapture::fresh();
  // The level is global to the process, so it is saved here and put back at the end. The loop uses
  // EXPECT and not ASSERT, so a failed case does not return before the level is restored.
  const int saved = kest::log::detail::max_level.load();
  // The engine is taken one step quieter than the program for Debug and Info: program Debug maps
  // to engine Info, and program Info to engine Warning. Info and Warn therefore share one
  // severity.
  const std::pair<kest::log::Level, engine::LoggingSeverity> cases[] = {
      {kest::log::Level::Trace, engine::LoggingSeverity::Verbose},
      {kest::log::Level::Debug, engine::LoggingSeverity::Info},
      {kest::log::Level::Info, engine::LoggingSeverity::Warning},
      {kest::log::Level::Warn, engine::LoggingSeverity::Warning},
      {kest::log::Level::Error, engine::LoggingSeverity::Error},
      {kest::log::Level::Off, engine::LoggingSeverity::None},
  };
  for (const auto& [level, severity] : cases) {
    kest::log::detail::max_level.store(static_cast<int>(level));
    EXPECT_EQ(engine_severity_for_log_level(), severity) << kest::log::level_name(level);
  }
  kest::log::detail::max_level.store(saved);
}

// The factory is declared before the peer because members are built in that order and the peer's
// initializer dereferences the factory. Destruction runs the other way, so the peer goes first.
class BridgePeerConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<PeerConnectionFactory> factory = loopback_factory();
  BridgePeer peer{*factory};
};

TEST_F(BridgePeerConnectionTest, WrappersAndAnswersBeforeNegotiation) {
  EXPECT_EQ(peer.pc->current_local_description(), nullptr);
  EXPECT_EQ(peer.pc->signaling_state(), 0);
  auto added = peer.pc->add_transceiver_for_media(1, {2, {}, {}});
  ASSERT_TRUE(added);
  // The mid is assigned by negotiation, so until then it reads as an empty string.
  EXPECT_EQ((*added)->mid(), "");
  EXPECT_EQ((*added)->direction(), 2);
  // Each call to sender() builds a new wrapper, so wrapper pointers cannot serve as identity. Code
  // that needs to know whether two wrappers mean the same sender has to compare engine_object(),
  // as the next line does.
  EXPECT_NE((*added)->sender(), (*added)->sender());
  EXPECT_EQ((*added)->sender()->engine_object(), (*added)->sender()->engine_object());
  const auto first = peer.pc->senders();
  const auto second = peer.pc->senders();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[0]->engine_object(), second[0]->engine_object());

  // An empty list is a valid preference and is accepted, whereas the codec the engine does not
  // know, tried next, comes back as an error value with a message.
  EXPECT_TRUE((*added)->set_codec_preferences({}));
  RtpCodecCapability unknown;
  unknown.name = "KEST-NO-SUCH-CODEC";
  unknown.kind = 1;
  unknown.clock_rate = 90000;
  auto refused = (*added)->set_codec_preferences({unknown});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().error_type, NONE);
  EXPECT_FALSE(refused.error().message.empty());

  // A transceiver keeps its engine connection when the bridge connection goes.
  auto transceiver = *added;
  peer.pc.reset();
  EXPECT_EQ(transceiver->direction(), 2);
}

TEST_F(BridgePeerConnectionTest, ACandidateIsHandedToTheEngineOnce) {
  auto offer = create_description(*peer.pc, true);
  ASSERT_TRUE(offer);
  // The offer above is created, but no remote description is set, so the connection is not yet
  // ready for a candidate.
  auto candidate = *IceCandidate::create("0", 0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  auto first = add_candidate(*peer.pc, candidate);
  EXPECT_EQ(first.error_type, INVALID_STATE) << "no remote description yet";
  // The candidate was moved out of the wrapper although the engine refused it. The wrapper is now
  // empty, so the second attempt fails for its parameter and no longer for the connection's state.
  EXPECT_EQ(candidate->candidate(), "");
  auto second = add_candidate(*peer.pc, candidate);
  EXPECT_EQ(second.error_type, INVALID_PARAMETER);
}

TEST_F(BridgePeerConnectionTest, AClosedConnectionAnswersWithErrorValues) {
  peer.pc->close();
  // The closed state, number 5, arrives through the observer, so the test waits for it before
  // trying the operations.
  ASSERT_TRUE(peer.events->waiter.wait_for([&] { return peer.events->connection == 5; }));
  // After closing, the operations return a failed result instead of throwing, and the signaling
  // state can still be read.
  EXPECT_FALSE(peer.pc->add_transceiver_for_media(0, {}));
  EXPECT_FALSE(peer.pc->create_data_channel("chat", {}));
  EXPECT_FALSE(create_description(*peer.pc, true));
  EXPECT_EQ(peer.pc->signaling_state(), 5);
}

}  // namespace
}  // namespace kest::rtc::bridge::testing
