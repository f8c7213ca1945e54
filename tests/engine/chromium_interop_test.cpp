// Interoperability with an independent WebRTC implementation: headless
// Chromium, inside a network namespace whose only interface is loopback.
#include "engine/chromium_fixture.hpp"

namespace kest::engine::testing {
namespace {

// The last argument is WebDriver's completion callback, and a failure reaches it as an object with
// `error` and no `sdp`. The connection, the video element and the counter go on `window` because
// kReceivedScript runs later as a separate script and reads them there. Both handlers are set
// before setRemoteDescription, which can already fire `track`. The answer is returned only after
// gathering, since no candidate is sent separately.
constexpr std::string_view kAnswerScript = R"JS(
const offer = arguments[0], done = arguments[arguments.length - 1];
(async () => {
  const pc = new RTCPeerConnection();
  window.pc1 = pc;
  window.video = document.createElement('video');
  video.muted = true; video.autoplay = true; video.playsInline = true;
  document.body.appendChild(video);
  window.echoed = 0;
  pc.ontrack = e => { video.srcObject = new MediaStream([e.track]); video.play().catch(() => {}); };
  pc.ondatachannel = e => {
    const channel = e.channel;
    channel.onmessage = m => { echoed++; channel.send('echo:' + m.data); };
  };
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await gathered(pc);
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// Needs the globals that kAnswerScript left on the page. The codec is found in two steps, from the
// inbound stream's `codecId` to the stats entry holding its `mimeType`. Until a picture has
// arrived the width is 0 and the pixel stays black. After that the centre is sampled, which is
// (160, 120) for 320x240.
constexpr const char* kReceivedScript = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  let decoded = 0, codec = '';
  const stats = await pc1.getStats();
  stats.forEach(r => {
    if (r.type === 'inbound-rtp' && r.kind === 'video') { decoded = r.framesDecoded || 0; codec = r.codecId || ''; }
  });
  const mime = codec && stats.get(codec) ? stats.get(codec).mimeType : '';
  let pixel = [0, 0, 0];
  if (video.videoWidth > 0) {
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth; canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0);
    pixel = Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data).slice(0, 3);
  }
  done({decoded, pixel, width: video.videoWidth, echoed, mime});
})().catch(e => done({error: String(e)}));
)JS";

// The filter compares case-sensitively, so the argument must be spelled as in the MIME type, such
// as `VP8`. It may keep several entries of one codec. Preferences are set before createOffer so
// that the offer is limited to them.
constexpr std::string_view kOfferScript = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const stream = paintedStream(320, 240, [0, 0, 255]);
  const pc = new RTCPeerConnection();
  window.pc2 = pc;
  pc.addTrack(stream.getVideoTracks()[0], stream);
  const wanted = RTCRtpSender.getCapabilities('video').codecs.filter(c => c.mimeType === 'video/' + arguments[0]);
  if (wanted.length === 0) throw new Error('Chromium cannot send ' + arguments[0]);
  pc.getTransceivers()[0].setCodecPreferences(wanted);
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// Works on the `pc2` that kOfferScript stored. Both outcomes call `done`, so a rejected answer
// comes back as an error instead of leaving the driver waiting.
constexpr const char* kTakeAnswerScript = R"JS(
const answer = arguments[0], done = arguments[arguments.length - 1];
pc2.setRemoteDescription({type: 'answer', sdp: answer}).then(() => done({ok: true}), e => done({error: String(e)}));
)JS";

// Every codec we send and receive, packetized by our own payloaders, read by
// Chromium's and the other way round.
class ChromiumInteropTest : public ChromiumFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  std::shared_ptr<PeerConnectionFactory> make_factory() override { return loopback_factory(); }

  // Polls Chromium's receive statistics until `done` holds, within a bound.
  nlohmann::json poll_chromium(const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json last;
    // A steady clock keeps the bound independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      last = driver->execute_async(kReceivedScript);
      // An error ends the polling at once, and `done` is not asked about it. On a timeout the last
      // unsatisfying sample is returned, so callers have to check the result again.
      if (last.contains("error") || done(last)) break;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }
};

TEST_P(ChromiumInteropTest, ChromiumAnswersOurOfferShowsOurVideoAndEchoesMessages) {
  auto source = std::make_shared<VideoTrackSource>();
  // The track comes first because adding it creates the transceiver whose codec preferences are
  // set below.
  ASSERT_TRUE(peer->pc->add_track(factory->create_video_track("camera", source), {"kest"}));
  auto capabilities = factory->get_rtp_sender_capabilities(MediaType::Video);
  auto codec = std::find_if(capabilities.codecs.begin(), capabilities.codecs.end(),
                            [&](const auto& c) { return c.name == GetParam(); });
  ASSERT_NE(codec, capabilities.codecs.end());
  // With a single codec preferred before the offer is made, the call cannot settle on another one
  // and pass without testing the parameter.
  ASSERT_TRUE(peer->pc->transceivers().front()->set_codec_preferences({*codec}));
  // Created before the offer so that the same negotiation covers the data channel as well as the
  // video.
  auto channel = peer->pc->create_data_channel("echo", {});
  ASSERT_TRUE(channel);
  ChannelObserver messages;
  (*channel)->register_observer(&messages);
  FrameGenerator frames(source, 320, 240, 81, 90, 240);  // red

  auto offer = create(*peer->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  // For `create` the flag chooses offer (true) or answer (false); for `set` it chooses the local
  // (true) or remote (false) description.
  ASSERT_TRUE(set(*peer->pc, true, std::move(*offer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  // Read again after gathering, because the offer passed to `set` was made before there were
  // candidates to put in it.
  auto full_offer = peer->local_description_with_candidates();
  ASSERT_TRUE(full_offer);
  auto answer = run(kAnswerScript, {full_offer->to_string()});
  ASSERT_TRUE(answer.contains("sdp")) << answer.dump();
  auto parsed = SessionDescription::parse(SdpType::Answer, answer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));

  auto received = poll_chromium([](const nlohmann::json& s) { return s.value("decoded", 0) >= 15; });
  ASSERT_GE(received.value("decoded", 0), 15) << received.dump();
  EXPECT_EQ(received.value("mime", ""), "video/" + GetParam());
  EXPECT_EQ(received.value("width", 0), 320);
  auto pixel = received["pixel"];
  // In limited-range BT.601, Y 81, U 90, V 240 converts to about (254, 0, 0). Read as BT.709 it
  // gives about (255, 24, 0), which these bounds also accept.
  EXPECT_GT(pixel[0].get<int>(), 200) << received.dump();
  EXPECT_LT(pixel[1].get<int>(), 60) << received.dump();
  EXPECT_LT(pixel[2].get<int>(), 60) << received.dump();

  ASSERT_TRUE(messages.waiter.wait_for([&] { return (*channel)->state() == DataChannel::State::Open; }));
  ASSERT_TRUE((*channel)->send(DataBuffer::text("ping")));
  // The last two bytes are one UTF-8 character. It becomes a JavaScript string in Chromium and is
  // encoded again for the echo, so both conversions are tested.
  ASSERT_TRUE((*channel)->send(DataBuffer::text("caf\xC3\xA9")));
  ASSERT_TRUE(messages.waiter.wait_for([&] { return messages.messages.size() >= 2; }));
  EXPECT_EQ(messages.messages[0], "echo:ping");
  EXPECT_EQ(messages.messages[1], "echo:caf\xC3\xA9");
  (*channel)->unregister_observer();
}

TEST_P(ChromiumInteropTest, WeAnswerChromiumsOfferAndDecodeItsVideo) {
  auto offer = run(kOfferScript, {GetParam()});
  ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
  auto parsed = SessionDescription::parse(SdpType::Offer, offer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->tracks.size() == 1; }));
  auto remote = std::dynamic_pointer_cast<VideoTrack>(peer->tracks[0]->receiver()->track());
  ASSERT_TRUE(remote);
  FrameSink sink;
  remote->add_or_update_sink(&sink, {});

  auto answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  // The first format of a media section is the preferred one, so this checks the codec that will
  // really be used.
  EXPECT_EQ((*answer)->media()[0].codec_name((*answer)->media()[0].formats[0]), GetParam());
  ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  auto full_answer = peer->local_description_with_candidates();
  auto taken = driver->execute_async(kTakeAnswerScript, {full_answer->to_string()});
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();

  ASSERT_TRUE(sink.wait_frames(15, 60s)) << "frames decoded: " << sink.frames;
  // The sink is destroyed before `remote`, so the track has to let go of it first.
  remote->remove_sink(&sink);
  EXPECT_EQ(sink.width, 320);
  EXPECT_EQ(sink.height, 240);
  // Blue, in whichever YUV matrix Chromium chose: dark, U near its top, V
  // a little under the middle.
  EXPECT_LT(sink.centre_y, 60);
  EXPECT_GT(sink.centre_u, 220);
  // Full blue is about (41, 240, 110) in limited-range BT.601 and (32, 240, 118) in BT.709. The
  // range 98 to 128 holds both V values.
  EXPECT_NEAR(sink.centre_v, 113, 15);
}

// The strings serve as codec name, MIME subtype and test name suffix, so their spelling and case
// matter.
INSTANTIATE_TEST_SUITE_P(Codecs, ChromiumInteropTest, ::testing::Values("VP8", "VP9", "H264"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kest::engine::testing
