// The fake media server's network off the happy path, proven by the LiveKit
// JS client: loss repaired by retransmission, keyframe requests throttled,
// and the congestion feedback a publisher's bandwidth estimate runs on.
#include <algorithm>

#include "fake_media_server/js_client_fixture.hpp"
#include "fake_media_server/server_log.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

bool logged(std::string_view words) {
  const auto lines = media::server_log_lines();
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

class JsNetwork : public JsClientFixture {
 protected:
  // What a client's subscriber connection counts of the video it receives.
  nlohmann::json received_video(const std::string& name) {
    return run("const out = {decoded: 0, nacks: 0, retransmitted: 0};"
               "(await clients[args[0]].room.engine.pcManager.subscriber.pc.getStats()).forEach(r => {"
               "  if (r.type === 'inbound-rtp' && r.kind === 'video') Object.assign(out, {decoded: r.framesDecoded,"
               "    nacks: r.nackCount, retransmitted: r.retransmittedPacketsReceived || 0}); });"
               "return out;",
               {name});
  }
  // What a client's publisher connection counts: keyframe requests received
  // for its video, and its bandwidth estimate.
  nlohmann::json sent_video(const std::string& name) {
    return run("const out = {requests: 0, estimate: null};"
               "(await clients[args[0]].room.engine.pcManager.publisher.pc.getStats()).forEach(r => {"
               "  if (r.type === 'outbound-rtp' && r.kind === 'video') out.requests = (r.pliCount || 0) + (r.firCount || 0);"
               "  if (r.type === 'candidate-pair' && r.nominated && r.availableOutgoingBitrate !== undefined)"
               "    out.estimate = r.availableOutgoingBitrate; });"
               "return out;",
               {name});
  }
  bool publish_camera(const std::string& name) {
    return run("await clients[args[0]].room.localParticipant.setCameraEnabled(true); return {ok: true};", {name})
        .value("ok", false);
  }
  TrackState track_of(const std::string& room, const std::string& identity) {
    for (const auto& track : server->tracks(room))
      if (track.identity == identity && track.source == livekit::CAMERA) return track;
    return {};
  }
};

// At 5 % loss on the way to subscribers, each client keeps decoding: it asks
// for what it missed and the server resends it from its history, as RTX to a
// client that took RTX, as sent to one that did not.
TEST_F(JsNetwork, LostPacketsAreResentOnNackAndTheVideoKeepsDecoding) {
  server->set_loss({.to_subscribers = 0.05});
  struct Case {
    std::string name;
    bool takes_rtx;
  };
  const Case cases[] = {{"rtx", true}, {"plain", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(join(c.name, c.name).contains("sid")) << c.name;
    // From now on its answers turn RTX down.
    if (!c.takes_rtx)
      run("const signal = clients[args[0]].room.engine.client, send = signal.sendAnswer.bind(signal);"
          "signal.sendAnswer = (answer, id) => send({type: answer.type, sdp: answer.sdp"
          "  .replace(/^m=video (.*) 96 97\\r$/m, 'm=video $1 96\\r')"
          "  .replace(/^a=(rtpmap|fmtp|rtcp-fb):97 .*\\r\\n/gm, '')}, id);"
          "return {};",
          {c.name});
    server->add_bot(c.name, {.identity = "bot", .colour = 0x2080E0});
  }
  for (const auto& c : cases) {
    auto first = poll(c.name, [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
    ASSERT_GE(decoded(first, "bot/camera"), 15) << c.name << " " << first.dump();
  }
  std::map<std::string, nlohmann::json> before;
  for (const auto& c : cases) before[c.name] = received_video(c.name);
  std::this_thread::sleep_for(8s);
  for (const auto& c : cases) {
    const auto after = received_video(c.name);
    const auto track = track_of(c.name, "bot");
    EXPECT_GE(after.value("decoded", 0) - before[c.name].value("decoded", 0), 60) << c.name << " " << after.dump();
    EXPECT_GT(after.value("nacks", 0), 0) << c.name << " " << after.dump();
    EXPECT_GT(track.retransmitted, 0u) << c.name;
    EXPECT_EQ(after.value("retransmitted", 0) > 0, c.takes_rtx) << c.name << " " << after.dump();
    // The seeded loss is near the share asked for.
    EXPECT_GT(track.lost, track.forwarded / 50) << c.name << " lost " << track.lost << " of " << track.forwarded;
    EXPECT_LT(track.lost, track.forwarded / 10) << c.name << " lost " << track.lost << " of " << track.forwarded;
  }
  EXPECT_TRUE(logged("rtx: video resent as RTX"));
  EXPECT_TRUE(logged("plain: video resent as sent"));
}

// A flood of keyframe requests reaches the publisher at most once per half
// second, as a real server throttles them.
TEST_F(JsNetwork, AFloodOfKeyframeRequestsReachesThePublisherThrottled) {
  for (const std::string name : {"alice", "bob"}) ASSERT_TRUE(join(name, "flood").contains("sid")) << name;
  ASSERT_TRUE(publish_camera("alice"));
  auto first = poll("bob", [](const nlohmann::json& r) { return decoded(r, "alice/camera") >= 15; });
  ASSERT_GE(decoded(first, "alice/camera"), 15) << first.dump();
  const auto asked_before = track_of("flood", "alice").keyframe_requests;
  const auto got_before = sent_video("alice").value("requests", 0);

  // 60 requests in 3 s: at most one per 0.5 s may pass, the first at once.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(server->request_keyframe("flood", "alice", livekit::CAMERA));
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  const auto passed = track_of("flood", "alice").keyframe_requests - asked_before;
  const auto got = sent_video("alice").value("requests", 0) - got_before;
  EXPECT_GE(passed, 5u);
  EXPECT_LE(passed, 9u);  // 3 s of flood and the second after it
  EXPECT_GE(got, 3);
  EXPECT_LE(got, static_cast<int>(passed));
}

// The publisher's bandwidth estimate runs on the server's transport-wide
// feedback: it grows on a clean link and falls to a cap put on it.
TEST_F(JsNetwork, ThePublishersEstimateFollowsTheServersFeedback) {
  for (const std::string name : {"alice", "bob"}) ASSERT_TRUE(join(name, "estimate").contains("sid")) << name;
  ASSERT_TRUE(publish_camera("alice"));
  const auto estimate_reaches = [&](const std::function<bool(double)>& done) {
    nlohmann::json sent;
    for (int i = 0; i < 60; ++i) {
      sent = sent_video("alice");
      if (sent["estimate"].is_number() && done(sent["estimate"].get<double>())) break;
      std::this_thread::sleep_for(500ms);
    }
    return sent;
  };
  auto sent = estimate_reaches([](double bps) { return bps >= 1'000'000; });
  ASSERT_TRUE(sent["estimate"].is_number()) << sent.dump();
  EXPECT_GE(sent["estimate"].get<double>(), 1'000'000) << sent.dump();

  server->cap_publisher_bandwidth(300'000);
  sent = estimate_reaches([](double bps) { return bps <= 450'000; });
  EXPECT_LE(sent["estimate"].get<double>(), 450'000) << sent.dump();
}

// A subscriber is offered abs-send-time and goog-remb, as a real server
// offers them; the server reads the estimates it sends back.
TEST_F(JsNetwork, TheServerReadsTheSubscribersBandwidthEstimate) {
  server->add_bot("remb", {.identity = "bot", .colour = 0x2080E0});
  ASSERT_TRUE(join("alice", "remb").contains("sid"));
  auto first = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  ASSERT_GE(decoded(first, "bot/camera"), 15) << first.dump();
  const std::string answer = run("return clients.alice.room.engine.pcManager.subscriber.pc.localDescription.sdp;");
  EXPECT_NE(answer.find("abs-send-time"), std::string::npos) << answer;
  EXPECT_NE(answer.find("goog-remb"), std::string::npos) << answer;

  BandwidthEstimate estimate;
  for (int i = 0; i < 100 && estimate.reports < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    estimate = server->subscriber_estimate("remb", "alice");
  }
  EXPECT_GE(estimate.reports, 3u);
  // A sane rate: a solid colour in VP8 takes a few kbit/s, and the estimate starts near what arrives.
  EXPECT_GT(estimate.bits_per_second, 1'000u);
  EXPECT_LT(estimate.bits_per_second, 100'000'000u);
  EXPECT_TRUE(logged("alice-subscriber: the peer estimates"));
  // Still decoding what now carries a header of the server's own.
  const int now = decoded(poll("alice", [](const nlohmann::json&) { return true; }), "bot/camera");
  auto later = poll("alice", [&](const nlohmann::json& r) { return decoded(r, "bot/camera") >= now + 30; });
  EXPECT_GE(decoded(later, "bot/camera"), now + 30) << later.dump();
}

}  // namespace
}  // namespace kest::test
