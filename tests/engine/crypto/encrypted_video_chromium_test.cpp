// Encrypted video between our engine and headless Chromium, in every codec:
// Chromium's encoded-frame streams run the WebCrypto peer's layout, our side
// the frame-crypto transformer, and the RTP in between is packetized by each
// side's own payloaders. The pictures must decode with their size and colour.
#include <algorithm>
#include <cctype>

#include "engine/chromium_fixture.hpp"
#include "engine/crypto/crypto_bytes.hpp"
#include "engine/crypto/crypto_frames.hpp"
#include "engine/crypto/webcrypto_peer.hpp"

namespace kest::engine::testing {
namespace {

using namespace kest::engine::crypto;
using nlohmann::json;

// Every script gets these: the frame key from the passphrase, and a transform
// of encoded frames that counts what it sealed, opened or could not open.
constexpr std::string_view kEncodedFrames = R"JS(
const cryptoPeer = async (passphrase, codec) => {
  const key = await frameKey(await importMaterial('PBKDF2', fromHex(passphrase)));
  window.counts = {sealed: 0, opened: 0, failed: 0};
  const through = (streams, work) => streams.readable.pipeThrough(new TransformStream({
    async transform(frame, out) {
      try {
        frame.data = (await work(frame.type === 'key', new Uint8Array(frame.data))).buffer;
        out.enqueue(frame);
      } catch (e) { counts.failed++; }
    }})).pipeTo(streams.writable);
  window.sealing = sender => through(sender.createEncodedStreams(), async (keyFrame, data) => {
    const sealed = await encryptFrame(key, codec, keyFrame, data, 0, crypto.getRandomValues(new Uint8Array(12)));
    counts.sealed++;
    return sealed;
  });
  window.opening = receiver => through(receiver.createEncodedStreams(), async (keyFrame, data) => {
    const opened = await decryptFrame(key, codec, keyFrame, data);
    counts.opened++;
    return opened;
  });
};
)JS";

// A function body for `script`, which supplies `args` and turns a throw into an `error` result.
// cryptoPeer is awaited first because it defines `opening` and the counters. Chromium offers
// encoded streams only on a connection constructed with `encodedInsertableStreams`. The decrypting
// transform is attached inside `ontrack`, before the answer exists, so it is in place when media
// starts.
constexpr std::string_view kAnswerScript = R"JS(
const [offer, passphrase, codec] = args;
await cryptoPeer(passphrase, codec);
const pc = new RTCPeerConnection({encodedInsertableStreams: true});
window.pc1 = pc;
window.video = document.createElement('video');
video.muted = true; video.autoplay = true; video.playsInline = true;
document.body.appendChild(video);
pc.ontrack = e => {
  opening(e.receiver);
  video.srcObject = new MediaStream([e.track]);
  video.play().catch(() => {});
};
await pc.setRemoteDescription({type: 'offer', sdp: offer});
await pc.setLocalDescription(await pc.createAnswer());
await gathered(pc);
return {sdp: pc.localDescription.sdp};
)JS";

// Polled repeatedly against the state kAnswerScript left on `window`. The helpers are sent along
// with each poll, but they only define cryptoPeer and do not call it, so the counters are not
// reset. Statistics are read before the counters, so `opened` is at least as recent as `decoded`.
constexpr std::string_view kReceivedScript = R"JS(
let decoded = 0;
(await pc1.getStats()).forEach(r => {
  if (r.type === 'inbound-rtp' && r.kind === 'video') decoded = r.framesDecoded || 0;
});
let pixel = [0, 0, 0];
if (video.videoWidth > 0) {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth; canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  context.drawImage(video, 0, 0);
  pixel = Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data).slice(0, 3);
}
return {decoded, pixel, width: video.videoWidth, height: video.videoHeight, ...counts};
)JS";

// Takes the codec before the passphrase, the reverse of kAnswerScript. The name is used as given
// for the MIME type and in lower case for the encryption helpers. `sealing` is attached as soon as
// the track is added, before there is an offer, so no frame can leave unencrypted.
constexpr std::string_view kOfferScript = R"JS(
const [codec, passphrase] = args;
await cryptoPeer(passphrase, codec.toLowerCase());
const stream = paintedStream(320, 240, [0, 0, 255]);
const pc = new RTCPeerConnection({encodedInsertableStreams: true});
window.pc2 = pc;
sealing(pc.addTrack(stream.getVideoTracks()[0], stream));
const wanted = RTCRtpSender.getCapabilities('video').codecs.filter(c => c.mimeType === 'video/' + codec);
if (wanted.length === 0) throw new Error('Chromium cannot send ' + codec);
pc.getTransceivers()[0].setCodecPreferences(wanted);
await pc.setLocalDescription(await pc.createOffer());
await gathered(pc);
return {sdp: pc.localDescription.sdp};
)JS";

// Success is recognised by the absence of `error`, as a rejected answer throws into the wrapper.
// The counters returned here are taken right after the answer is applied, too early to judge the
// video by.
constexpr std::string_view kTakeAnswerScript = R"JS(
await pc2.setRemoteDescription({type: 'answer', sdp: args[0]});
return {...counts};
)JS";

// Lets the engine seal and Chromium open, then the reverse. Both directions depend on the two
// sides agreeing on the passphrase, the derivation and key index 0, which the scripts pass to
// encryptFrame. The participant name exists only on the engine's side, where the key and the
// transformers must use the same one.
class EncryptedVideoChromiumTest : public ChromiumFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  std::shared_ptr<PeerConnectionFactory> make_factory() override { return loopback_factory(); }

  void SetUp() override {
    ChromiumFixture::SetUp();
    // GTEST_SKIP and ASSERT only return from the function they stand in, so control comes back
    // here even when the fixture was not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    KeyProviderOptions options;
    // Has to match the PBKDF2 import in cryptoPeer. The provider takes the passphrase as raw
    // bytes, while the scripts receive the same bytes as hex.
    options.key_derivation = KeyDerivation::Pbkdf2;
    keys = std::make_shared<KeyProvider>(options);
    ASSERT_TRUE(keys->set_key("chromium", 0, passphrase));
  }

  // Runs `body`, an async function body with `args`, the WebCrypto peer and the encoded-frame helpers.
  json script(std::string_view body, const json& args) {
    // The order matters: cryptoPeer calls functions from the WebCrypto peer, and `body` calls
    // cryptoPeer. `run` puts its own helpers in front of all this.
    std::string source(kWebCryptoPeer);
    source += kEncodedFrames;
    // `args` also contains the callback as its last element, which the scripts leave out by
    // destructuring only the leading ones.
    source += "const args = arguments; const done = arguments[arguments.length - 1];\n(async () => {";
    source += body;
    // Both outcomes reach `done`, so an exception in the body is reported at once instead of
    // running into the driver's timeout.
    source += "})().then(done, e => done({error: String(e)}));";
    return run(source, args);
  }

  // Makes a new transformer on each call, so its drop count belongs to one test, while the keys
  // come from the shared provider.
  std::shared_ptr<FrameCryptorTransformer> cryptor() {
    return std::make_shared<FrameCryptorTransformer>(factory->signaling_thread(), "chromium", MediaType::Video,
                                                     FrameCryptorAlgorithm::AesGcm, keys);
  }

  std::string codec_name() const {
    std::string name = GetParam();
    // Taking an unsigned char matters because tolower is undefined for negative values. `H264`
    // becomes `h264`.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
  }

  const std::vector<std::uint8_t> passphrase = bytes_of("kest encrypted video");
  std::shared_ptr<KeyProvider> keys;
};

TEST_P(EncryptedVideoChromiumTest, ChromiumOpensAndShowsOurEncryptedVideo) {
  auto source = std::make_shared<VideoTrackSource>();
  auto sender = peer->pc->add_track(factory->create_video_track("camera", source), {"kest"});
  ASSERT_TRUE(sender);
  auto capabilities = factory->get_rtp_sender_capabilities(MediaType::Video);
  auto codec = std::ranges::find_if(capabilities.codecs, [&](const auto& c) { return c.name == GetParam(); });
  ASSERT_NE(codec, capabilities.codecs.end());
  ASSERT_TRUE(peer->pc->transceivers().front()->set_codec_preferences({*codec}));
  // Installed before frames are generated and before the offer, so no picture can go out
  // unencrypted.
  auto encryptor = cryptor();
  (*sender)->set_frame_transformer(encryptor);
  FrameGenerator frames(source, 320, 240, 81, 90, 240);  // red

  auto offer = create(*peer->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*offer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  auto answer = script(kAnswerScript, {peer->local_description_with_candidates()->to_string(), to_hex(passphrase),
                                       codec_name()});
  ASSERT_TRUE(answer.contains("sdp")) << answer.dump();
  auto parsed = SessionDescription::parse(SdpType::Answer, answer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));

  json received;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    received = script(kReceivedScript, json::array());
    if (received.contains("error") || received.value("decoded", 0) >= 15) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(received.value("decoded", 0), 15) << received.dump();
  // A frame must be opened before it can be decoded, so this shows that the pictures came through
  // the decrypting transform.
  EXPECT_GE(received.value("opened", 0), 15) << received.dump();
  // The default of -1 makes a missing counter fail the check instead of passing as zero failures.
  EXPECT_EQ(received.value("failed", -1), 0) << received.dump();
  EXPECT_EQ(received.value("width", 0), 320);
  EXPECT_EQ(received.value("height", 0), 240);
  const auto pixel = received["pixel"];
  EXPECT_GT(pixel[0].get<int>(), 200) << received.dump();
  EXPECT_LT(pixel[1].get<int>(), 60) << received.dump();
  EXPECT_LT(pixel[2].get<int>(), 60) << received.dump();
  EXPECT_EQ(encryptor->dropped_frames(), 0u);
}

TEST_P(EncryptedVideoChromiumTest, WeOpenAndDecodeChromiumsEncryptedVideo) {
  auto offer = script(kOfferScript, {GetParam(), to_hex(passphrase)});
  ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
  auto parsed = SessionDescription::parse(SdpType::Offer, offer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->tracks.size() == 1; }));
  // Installed before our answer leaves, so no packet can reach the decoder unopened.
  auto receiver = peer->tracks[0]->receiver();
  auto decryptor = cryptor();
  auto states = std::make_shared<StateLog>();
  decryptor->register_observer(states);
  receiver->set_frame_transformer(decryptor);
  auto remote = std::dynamic_pointer_cast<VideoTrack>(receiver->track());
  ASSERT_TRUE(remote);
  FrameSink sink;
  remote->add_or_update_sink(&sink, {});

  auto answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  // Sending the answer is what lets Chromium start its media, so the decryptor and the sink are
  // both in place by now.
  auto taken = script(kTakeAnswerScript, {peer->local_description_with_candidates()->to_string()});
  ASSERT_FALSE(taken.contains("error")) << taken.dump();

  ASSERT_TRUE(sink.wait_frames(15, 60s)) << "frames decoded: " << sink.frames;
  remote->remove_sink(&sink);
  EXPECT_EQ(sink.width, 320);
  EXPECT_EQ(sink.height, 240);
  // Blue, in whichever YUV matrix Chromium chose.
  EXPECT_LT(sink.centre_y, 60);
  EXPECT_GT(sink.centre_u, 220);
  EXPECT_NEAR(sink.centre_v, 113, 15);
  EXPECT_EQ(decryptor->dropped_frames(), 0u);
  // Returns empty if nothing is reported in time. Checking the first entry shows that no failure
  // state came before Ok.
  const auto seen = states->wait_states(1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), FrameCryptionState::Ok);
  // Reads the counters afresh, now that 15 frames have been decoded here. Those frames must have
  // been sealed in the page, so a lower count would mean that they bypassed the transform.
  const auto counts = script("return {...counts};", json::array());
  EXPECT_GE(counts.value("sealed", 0), 15) << counts.dump();
}

// The same strings select the engine's codec, Chromium's MIME type and the test name, and
// codec_name derives the lower-case form from them.
INSTANTIATE_TEST_SUITE_P(Codecs, EncryptedVideoChromiumTest, ::testing::Values("VP8", "VP9", "H264"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kest::engine::testing
