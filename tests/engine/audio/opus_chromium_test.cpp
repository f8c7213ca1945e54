// Opus audio with an independent WebRTC implementation: headless Chromium,
// inside a network namespace whose only interface is loopback.
#include "engine/audio/audio_peers.hpp"
#include "engine/chromium_fixture.hpp"

namespace kest::engine::testing {
namespace {

// Chromium offers a 660 Hz tone made by an oscillator.
constexpr const char* kToneOffer = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const context = new AudioContext();
  await context.resume();
  const oscillator = context.createOscillator();
  oscillator.frequency.value = 660;
  const destination = context.createMediaStreamDestination();
  oscillator.connect(destination);
  oscillator.start();
  window.tone = context;
  const pc = new RTCPeerConnection();
  window.pc = pc;
  pc.addTrack(destination.stream.getAudioTracks()[0], destination.stream);
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// Runs in the page that made the offer, since it uses the `pc` left on `window` there. A rejected
// promise is returned as an error object, so the test can print the reason instead of waiting for
// a callback that never comes.
constexpr const char* kTakeAnswer = R"JS(
const answer = arguments[0], done = arguments[arguments.length - 1];
pc.setRemoteDescription({type: 'answer', sdp: answer}).then(() => done({ok: true}), e => done({error: String(e)}));
)JS";

// Chromium answers our offer and listens to the track through an analyser.
constexpr const char* kListeningAnswer = R"JS(
const offer = arguments[0], done = arguments[arguments.length - 1];
(async () => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  pc.ontrack = e => {
    const stream = new MediaStream([e.track]);
    window.player = new Audio();
    player.muted = true;
    player.srcObject = stream;
    player.play().catch(() => {});
    const context = new AudioContext();
    context.resume();
    window.analyser = context.createAnalyser();
    analyser.fftSize = 16384;
    context.createMediaStreamSource(stream).connect(analyser);
    window.listening = context;
  };
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await gathered(pc);
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// What Chromium has received: packets, and the loudest frequency it hears.
constexpr const char* kHeard = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  let packets = 0, codec = '';
  const stats = await pc.getStats();
  stats.forEach(r => { if (r.type === 'inbound-rtp' && r.kind === 'audio') packets = r.packetsReceived || 0; });
  stats.forEach(r => { if (r.type === 'codec' && r.mimeType && r.mimeType.startsWith('audio/')) codec = r.mimeType.toLowerCase(); });
  let peak = 0;
  if (window.analyser) {
    const bins = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(bins);
    let best = -Infinity;
    bins.forEach((level, i) => { if (level > best) { best = level; peak = i * listening.sampleRate / analyser.fftSize; } });
  }
  done({packets, codec, peak});
})().catch(e => done({error: String(e)}));
)JS";

// The level Chromium reads from the audio-level header extension of the
// packets of our track (none without the extension).
constexpr const char* kLevel = R"JS(
const done = arguments[arguments.length - 1];
const receiver = pc.getReceivers().find(r => r.track.kind === 'audio');
const sources = receiver ? receiver.getSynchronizationSources() : [];
done({level: sources.length > 0 && sources[0].audioLevel !== undefined ? sources[0].audioLevel : null});
)JS";

// Joins a Chromium page and our peer by passing whole session descriptions through page scripts.
// The page keeps its connection and analyser on `window`, so a later script can read what an
// earlier one set up.
class OpusChromiumTest : public ChromiumFixture {
 protected:
  std::shared_ptr<PeerConnectionFactory> make_factory() override { return audio_factory(mixer); }

  // Offers our track to a Chromium page that listens to what it receives.
  void send_to_listening_chromium(const std::shared_ptr<AudioTrack>& track) {
    // The track has to be added before the offer is created, or the offer would have no audio of
    // ours to describe.
    ASSERT_TRUE(peer->pc->add_track(track, {"kest"}));
    auto offer = create(*peer->pc, true);
    ASSERT_TRUE(offer) << offer.error().message();
    ASSERT_TRUE(set(*peer->pc, true, std::move(*offer)));
    // The description is handed over once and no candidate follows it, so gathering must finish
    // before the text is taken.
    ASSERT_TRUE(peer->wait_gathering_complete());
    auto answer = run(kListeningAnswer, {peer->local_description_with_candidates()->to_string()});
    ASSERT_TRUE(answer.contains("sdp")) << answer.dump();
    auto parsed = SessionDescription::parse(SdpType::Answer, answer["sdp"].get<std::string>());
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));
  }

  std::shared_ptr<AudioMixer> mixer = AudioMixer::create();
};

// Chromium offers and we answer. The remote track already exists once the offer is applied, which
// lets the collector be attached before the answer allows sound to flow.
TEST_F(OpusChromiumTest, WeHearChromiumsTone) {
  auto offer = run(kToneOffer);
  ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
  auto parsed = SessionDescription::parse(SdpType::Offer, offer["sdp"].get<std::string>());
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(set(*peer->pc, false, loopback_only(**parsed)));
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->tracks.size() == 1; }));
  auto remote = std::dynamic_pointer_cast<AudioTrack>(peer->tracks[0]->receiver()->track());
  ASSERT_TRUE(remote);
  AudioCollector collector;
  remote->add_sink(&collector);

  auto answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  auto taken = run(kTakeAnswer, {peer->local_description_with_candidates()->to_string()});
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();

  ASSERT_TRUE(collector.wait_seconds(1, 30s)) << "less than 1 s of Chromium's sound arrived";
  // The source holds a plain pointer to this local collector, so it is detached before the
  // collector goes out of scope. The frequency is then taken from the last half second, 24000
  // frames at 48 kHz, which leaves out the start of the stream.
  remote->remove_sink(&collector);
  EXPECT_NEAR(collector.frequency(), 660, 7);
}

TEST_F(OpusChromiumTest, ChromiumHearsOurTone) {
  auto source = std::make_shared<ToneSource>(880);
  send_to_listening_chromium(std::make_shared<AudioTrack>("tone", source));
  // A failed ASSERT in the helper returns from the helper only; without this check the test would
  // go on with a connection that was never set up.
  if (HasFatalFailure()) return;

  // Chromium's statistics are read until 1 s of packets have come and its
  // analyser hears our tone (or 30 s have passed).
  nlohmann::json heard;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The peak is the centre of an analyser bin, so it is only as fine as the bins. With a 48000
    // Hz context a bin is 48000 / 16384, about 2.9 Hz, and 880 Hz lies nearest bin 300, reported
    // as 878.9; the tolerance of 10 covers that.
    heard = run(kHeard);
    if (heard.contains("error") || (heard.value("packets", 0) >= 50 && std::abs(heard.value("peak", 0.0) - 880) < 10))
      break;
    std::this_thread::sleep_for(100ms);
  }
  // Running out of time is no failure in itself: the loop leaves the last reading, and these
  // checks judge it and print it.
  EXPECT_GE(heard.value("packets", 0), 50) << heard.dump();
  EXPECT_EQ(heard.value("codec", ""), "audio/opus") << heard.dump();
  EXPECT_NEAR(heard.value("peak", 0.0), 880, 10) << heard.dump();
}

TEST_F(OpusChromiumTest, ChromiumReadsTheLevelOfOurToneAndOfSilence) {
  auto source = std::make_shared<ToneSource>(880);
  auto track = std::make_shared<AudioTrack>("tone", source);
  send_to_listening_chromium(track);
  if (HasFatalFailure()) return;

  // Polls the page until the level satisfies `reached`, a script error comes back or 30 s pass. It
  // returns the last reading in each case, so the caller has to check the level again.
  auto level_until = [&](const std::function<bool(double)>& reached) {
    nlohmann::json read;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      read = run(kLevel);
      // The level is null while no source or no header extension has been seen, so its type is
      // tested before it is converted to a number.
      if (read.contains("error") || (read["level"].is_number() && reached(read["level"].get<double>()))) break;
      std::this_thread::sleep_for(100ms);
    }
    return read;
  };
  // The tone's amplitude of 8000 is 15 dBov: a level of 10^(-15/20).
  auto tone = level_until([](double level) { return std::abs(level - 0.178) < 0.03; });
  // A sine with a peak of 8000 has an RMS of about 5657, or 0.173 of full scale, which is 15.3 dB
  // down. The extension carries whole decibels, so 15 gives 0.178. The tolerance admits 14 dB
  // (0.200) and 16 dB (0.158) but not 13 or 17.
  ASSERT_TRUE(tone["level"].is_number()) << tone.dump();
  EXPECT_NEAR(tone["level"].get<double>(), 0.178, 0.03) << tone.dump();
  // The source goes on playing; only the track is silenced. Packets with a level must still
  // arrive, because a null level does not count as silence, and 0.001 means at least 60 dB below
  // full scale.
  track->set_enabled(false);
  auto silence = level_until([](double level) { return level < 0.001; });
  ASSERT_TRUE(silence["level"].is_number()) << silence.dump();
  EXPECT_LT(silence["level"].get<double>(), 0.001) << silence.dump();
}

}  // namespace
}  // namespace kest::engine::testing
