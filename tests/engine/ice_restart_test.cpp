// ICE restarts on a running call with headless Chromium, in both roles: new
// credentials and candidates on our side, checks from us that Chromium counts
// on a pair of the new generation, and media that keeps arriving.
#include <set>

#include "engine/chromium_fixture.hpp"

namespace kest::engine::testing {
namespace {

// `gatheringEnds(pc)` resolves at the end of the gathering that the next
// description starts (its null candidate), or after a bound.
constexpr std::string_view kHelpers = R"JS(
const gatheringEnds = pc => new Promise(resolve => {
  const bound = setTimeout(resolve, 10000);
  pc.addEventListener('icecandidate', e => { if (!e.candidate) { clearTimeout(bound); resolve(); } });
});
const connection = () => {
  if (!window.pc) {
    window.pc = new RTCPeerConnection();
    window.video = document.createElement('video');
    video.muted = true; video.autoplay = true; video.playsInline = true;
    document.body.appendChild(video);
    pc.ontrack = e => { video.srcObject = new MediaStream([e.track]); video.play().catch(() => {}); };
  }
  return window.pc;
};
)JS";

// The wait for gathering is set up before the descriptions are applied, so the null candidate
// cannot be missed. The reply is read after it, so its SDP carries the candidates. A failure comes
// back as `error` instead of leaving the call hanging.
constexpr std::string_view kAnswer = R"JS(
const offer = arguments[0], done = arguments[arguments.length - 1];
(async () => {
  const pc = connection();
  const ended = gatheringEnds(pc);
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await ended;
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// The first offer sends a painted canvas; the next ones restart ICE.
constexpr std::string_view kOffer = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const pc = connection();
  if (pc.getTransceivers().length === 0) {
    const stream = paintedStream(320, 240, [0, 0, 255]);
    pc.addTrack(stream.getVideoTracks()[0], stream);
  }
  const ended = gatheringEnds(pc);
  await pc.setLocalDescription(await pc.createOffer({iceRestart: pc.remoteDescription !== null}));
  await ended;
  done({sdp: pc.localDescription.sdp});
})().catch(e => done({error: String(e)}));
)JS";

// `pc` is the page's global connection, which the offer script has created by then; this script
// makes none itself.
constexpr std::string_view kTakeAnswer = R"JS(
const answer = arguments[0], done = arguments[arguments.length - 1];
pc.setRemoteDescription({type: 'answer', sdp: answer}).then(() => done({ok: true}), e => done({error: String(e)}));
)JS";

// Our candidates trickled as the generation of `ufrag`.
constexpr std::string_view kAddCandidates = R"JS(
const candidates = arguments[0], ufrag = arguments[1], done = arguments[arguments.length - 1];
(async () => {
  for (const candidate of candidates) await pc.addIceCandidate({candidate, sdpMid: '0', usernameFragment: ufrag});
  done({ok: true});
})().catch(e => done({error: String(e)}));
)JS";

// Reduces the report to what the tests compare: frames decoded, the transport's selected pair, and
// for each pair the checks received from us. Values not reported yet become 0 or an empty string,
// so early polls need no special case.
constexpr std::string_view kStats = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  let decoded = 0, selected = '';
  const pairs = [];
  (await pc.getStats()).forEach(r => {
    if (r.type === 'inbound-rtp' && r.kind === 'video') decoded = r.framesDecoded || 0;
    if (r.type === 'transport') selected = r.selectedCandidatePairId || '';
    if (r.type === 'candidate-pair')
      pairs.push({id: r.id, state: r.state, requests: r.requestsReceived || 0});
  });
  done({decoded, selected, pairs});
})().catch(e => done({error: String(e)}));
)JS";

// Both tests follow one plan: connect, note the old credentials, candidate count and pairs,
// restart, then require a new selected pair and more decoded video.
class IceRestartTest : public ChromiumFixture {
 protected:
  std::shared_ptr<PeerConnectionFactory> make_factory() override { return loopback_factory(); }

  nlohmann::json chromium(std::string_view script, const nlohmann::json& args = nlohmann::json::array()) {
    // The helpers go in front of each script because their constants last for one run only; the
    // connection survives between runs because it is kept on `window`.
    return run(std::string(kHelpers) + std::string(script), args);
  }

  std::string our_ufrag() {
    auto local = peer->pc->local_description();
    // The first section is enough here, since each test negotiates a single one. Empty before
    // there is a local description.
    return local ? local->media()[0].attribute("ice-ufrag").value_or("") : "";
  }
  // Taken before a restart, this count marks where the new generation starts in the peer's growing
  // list of candidates.
  size_t gathered() {
    size_t count = 0;
    peer->waiter.update([&] { count = peer->gathered.size(); });
    return count;
  }
  std::vector<Candidate> new_candidates(size_t since) {
    std::vector<Candidate> candidates;
    peer->waiter.update([&] { candidates = peer->gathered; });
    // The clamp keeps the start inside the list: with 5 candidates, `since` 3 gives the last two
    // and `since` 7 gives none.
    return {candidates.begin() + static_cast<std::ptrdiff_t>(std::min(since, candidates.size())), candidates.end()};
  }
  // Our local description with the candidates gathered from `since` on: the
  // generation its credentials name.
  std::string local_with_candidates_since(size_t since) {
    auto description = peer->pc->local_description();
    std::vector<Candidate> candidates;
    peer->waiter.update([&] { candidates = peer->gathered; });
    // Candidates before `since` belong to the old credentials and are left out. They go on section
    // 0, the only one in these tests.
    for (size_t i = since; i < candidates.size(); ++i) description->add_media_attribute(0, candidates[i].to_string());
    return description->to_string();
  }
  // Returns null after noting a test failure, so callers must check the pointer before they pass
  // it on.
  std::unique_ptr<SessionDescription> from_chromium(SdpType type, const nlohmann::json& reply) {
    // The page's scripts answer with either `sdp` or `error`; the dump shows which error it was.
    if (!reply.contains("sdp")) {
      ADD_FAILURE() << reply.dump();
      return nullptr;
    }
    auto parsed = SessionDescription::parse(type, reply["sdp"].get<std::string>());
    if (!parsed) {
      ADD_FAILURE() << parsed.error().message();
      return nullptr;
    }
    return loopback_only(**parsed);
  }

  std::set<std::string> pair_ids(const nlohmann::json& stats) {
    std::set<std::string> ids;
    for (auto& pair : stats["pairs"]) ids.insert(pair["id"].get<std::string>());
    return ids;
  }
  // A pair Chromium made after the restart, on which it answered checks from
  // us, selected for the transport.
  static bool on_new_pair(const nlohmann::json& stats, const std::set<std::string>& old) {
    const auto selected = stats.value("selected", "");
    // This also covers an `error` reply: it has no selected pair, so the function returns before
    // it touches `pairs`, which such a reply lacks.
    if (selected.empty() || old.contains(selected)) return false;
    for (auto& pair : stats["pairs"])
      if (pair["id"] == selected) return pair["state"] == "succeeded" && pair["requests"].get<int>() > 0;
    return false;
  }
  // Returns the last report whether or not `done` was met, so each caller tests the condition
  // again and can print the report on failure.
  nlohmann::json poll(const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json last;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      last = chromium(kStats);
      // An error ends the wait at once rather than repeating for the full minute.
      if (last.contains("error") || done(last)) break;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }
};

TEST_F(IceRestartTest, OurOfferRestartsIceAndChromiumKeepsDecodingOurVideo) {
  auto source = std::make_shared<VideoTrackSource>();
  ASSERT_TRUE(peer->pc->add_track(factory->create_video_track("camera", source), {"kest"}));
  FrameGenerator frames(source, 320, 240, 81, 90, 240);
  auto offer = create(*peer->pc, true);
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*offer)));
  // Chromium gets our candidates inside the offer here, so gathering has to finish before the text
  // is built.
  ASSERT_TRUE(peer->wait_gathering_complete());
  auto answer = from_chromium(SdpType::Answer, chromium(kAnswer, {local_with_candidates_since(0)}));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(set(*peer->pc, false, std::move(answer)));
  auto before = poll([](const nlohmann::json& s) { return s.value("decoded", 0) >= 15; });
  ASSERT_GE(before.value("decoded", 0), 15) << before.dump();

  // Both values are read before the restart; afterwards the local description already carries the
  // new credentials.
  const std::string ufrag = our_ufrag();
  const size_t candidates = gathered();
  OfferAnswerOptions options;
  options.ice_restart = true;
  auto restart = create(*peer->pc, true, options);
  ASSERT_TRUE(restart) << restart.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*restart)));
  EXPECT_NE(our_ufrag(), ufrag);
  // One new candidate is enough to go on. The full end of gathering is not awaited, so the offer
  // below takes those found up to that moment.
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->gathered.size() > candidates; }))
      << "no candidate after the restart";
  answer = from_chromium(SdpType::Answer, chromium(kAnswer, {local_with_candidates_since(candidates)}));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(set(*peer->pc, false, std::move(answer)));

  // The pair ids come from the report made before the restart, so a pair outside this set belongs
  // to the new generation.
  const auto old = pair_ids(before);
  auto switched = poll([&](const nlohmann::json& s) { return on_new_pair(s, old); });
  ASSERT_TRUE(on_new_pair(switched, old)) << switched.dump();
  // Counted from the moment of the switch: if 40 frames were decoded then, 70 are needed, so
  // frames from the old pair cannot satisfy the check.
  const int decoded = switched.value("decoded", 0);
  auto after = poll([&](const nlohmann::json& s) { return s.value("decoded", 0) >= decoded + 30; });
  EXPECT_GE(after.value("decoded", 0), decoded + 30) << after.dump();
}

TEST_F(IceRestartTest, ChromiumsOfferRestartsIceAndWeKeepDecodingItsVideo) {
  auto offer = from_chromium(SdpType::Offer, chromium(kOffer));
  ASSERT_TRUE(offer);
  ASSERT_TRUE(set(*peer->pc, false, std::move(offer)));
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->tracks.size() == 1; }));
  auto remote = std::dynamic_pointer_cast<VideoTrack>(peer->tracks[0]->receiver()->track());
  ASSERT_TRUE(remote);
  FrameSink sink;
  // The sink is attached before the answer is made, so it is in place when the first frame is
  // decoded.
  remote->add_or_update_sink(&sink, {});
  auto answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
  ASSERT_TRUE(peer->wait_gathering_complete());
  auto taken = chromium(kTakeAnswer, {local_with_candidates_since(0)});
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();
  ASSERT_TRUE(sink.wait_frames(15, 60s)) << "frames decoded: " << sink.frames;
  // Taken once video has arrived, so the pair that carried it is among the old ones.
  auto before = chromium(kStats);

  const std::string ufrag = our_ufrag();
  const size_t candidates = gathered();
  // The same script now restarts ICE: a transceiver exists, so no second track is added, and the
  // remote description is set, so `iceRestart` is true.
  offer = from_chromium(SdpType::Offer, chromium(kOffer));
  ASSERT_TRUE(offer);
  ASSERT_TRUE(set(*peer->pc, false, std::move(offer)));
  answer = create(*peer->pc, false);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_TRUE(set(*peer->pc, true, std::move(*answer)));
  EXPECT_NE(our_ufrag(), ufrag);
  ASSERT_TRUE(peer->waiter.wait_for([&] { return peer->gathered.size() > candidates; }))
      << "no candidate after the restart";
  // Unlike the first answer, this one gets no gathered candidates added to it; they follow
  // separately below, which exercises trickling after a restart.
  taken = chromium(kTakeAnswer, {peer->pc->local_description()->to_string()});
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();
  nlohmann::json trickled = nlohmann::json::array();
  for (auto& c : new_candidates(candidates)) trickled.push_back(c.to_string());
  // The new ufrag goes with the candidates so that Chromium assigns them to the restarted
  // generation and not to the old one.
  auto added = chromium(kAddCandidates, {trickled, our_ufrag()});
  ASSERT_TRUE(added.value("ok", false)) << added.dump();
  const auto old = pair_ids(before);
  auto switched = poll([&](const nlohmann::json& s) { return on_new_pair(s, old); });
  ASSERT_TRUE(on_new_pair(switched, old)) << switched.dump();
  int seen = 0;
  // The count is read after the new pair was selected, so the next 30 frames have to arrive after
  // the switch.
  sink.waiter.update([&] { seen = sink.frames; });
  EXPECT_TRUE(sink.wait_frames(seen + 30, 60s)) << "frames after the restart: " << sink.frames - seen;
  // The track holds the sink's address, so the sink is detached before it goes out of scope.
  remote->remove_sink(&sink);
}

}  // namespace
}  // namespace kest::engine::testing
