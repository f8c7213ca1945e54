// The fake media server off the happy path, proven by the LiveKit JS client:
// orders to mute and unpublish, the negotiation deadline, refused tracks,
// dynacast and the codec policy.
#include "fake_media_server/js_client_fixture.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

class JsOrders : public JsClientFixture {
 protected:
  nlohmann::json camera_state(const std::string& name) {
    return run(
        "const p = clients[args[0]].room.localParticipant.getTrackPublication('camera');"
        "return {state: p ? (p.isMuted ? 'muted' : 'live') : 'gone', codec: p && p.track ? p.track.codec : ''};",
        {name});
  }
  bool publish(const std::string& name) {
    auto published =
        run("await clients[args[0]].room.localParticipant.setCameraEnabled(true); return {ok: true};", {name});
    return published.value("ok", false);
  }
};

// A real server's mute and track_unpublished of one's own track are orders:
// the JS client stops sending that track.
TEST_F(JsOrders, AnOrderToMuteOrUnpublishStopsTheClientSending) {
  struct Case {
    const char* order;
    const char* state;  // of the client's publication afterwards
    bool published;     // in the server's view afterwards
  };
  const Case cases[] = {{"mute", "muted", true}, {"unpublish", "gone", false}};
  for (const auto& c : cases) {
    const std::string room = std::string("orders-") + c.order, name = std::string("alice-") + c.order;
    ASSERT_TRUE(join(name, room).contains("sid")) << c.order;
    ASSERT_TRUE(publish(name)) << c.order;
    ASSERT_TRUE(server->flows(room, name, livekit::CAMERA)) << c.order << ": the camera never reached the server";

    const bool ordered = std::string_view(c.order) == "mute"
                             ? server->set_track_muted(room, name, livekit::CAMERA, true)
                             : server->unpublish_track(room, name, livekit::CAMERA);
    ASSERT_TRUE(ordered) << c.order;
    nlohmann::json state;
    for (int i = 0; i < 100 && (state = camera_state(name))["state"] != c.state; ++i)
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state["state"], c.state) << c.order;
    EXPECT_TRUE(server->goes_quiet(room, name, livekit::CAMERA)) << c.order << ": RTP still arrives after the order";
    EXPECT_EQ(server->tracks(room).size(), c.published ? 1u : 0u) << c.order;
    EXPECT_EQ(server->unpublished_tracks(room).size(), c.published ? 0u : 1u) << c.order;
  }
}

// An offer left unanswered for the deadline gets leave {RECONNECT}; the JS
// client reconnects in full and then receives what the offer carried.
class JsDeadline : public JsOrders {
 protected:
  FakeMediaServerOptions server_options() override {
    FakeMediaServerOptions options;
    options.answer_timeout = 3s;
    return options;
  }
};

TEST_F(JsDeadline, AnUnansweredOfferOrdersAFullReconnectAfterWhichMediaFlows) {
  ASSERT_TRUE(join("alice", "deadline").contains("sid"));
  // The client ignores the next subscriber offer (the one that brings the bot's camera).
  run("clients.alice.room.engine.client.onOffer = () => {}; return {};");
  server->add_bot("deadline", {.identity = "bot", .colour = 0xE02020});

  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; }, 60s);
  EXPECT_GE(decoded(received, "bot/camera"), 15) << received.dump();
  auto events = run("return clients.alice.events;");
  EXPECT_TRUE(events.dump().find("\"reconnecting\"") != std::string::npos) << events.dump();
  EXPECT_TRUE(events.dump().find("\"reconnected\"") != std::string::npos) << events.dump();
  EXPECT_TRUE(events.dump().find("\"disconnected\"") == std::string::npos) << events.dump();
  const auto requests = server->records().at("alice").requests;
  EXPECT_GE(std::ranges::count_if(requests, [](const auto& r) { return r.has_answer(); }), 2)
      << "answered again after the reconnect";
}

// A refused add_track is answered with request_response and never published.
class JsRefusedTrack : public JsOrders {
 protected:
  FakeMediaServerOptions server_options() override {
    FakeMediaServerOptions options;
    options.refuse_tracks = livekit::RequestResponse::LIMIT_EXCEEDED;
    return options;
  }
};

TEST_F(JsRefusedTrack, ARefusedTrackGetsARequestResponseAndNoPublication) {
  ASSERT_TRUE(join("alice", "refusals").contains("sid"));
  run("clients.alice.publishing = clients.alice.room.localParticipant.setCameraEnabled(true)"
      ".then(() => 'published', e => String(e)); return {};");
  nlohmann::json responses;
  for (int i = 0; i < 100 && (responses = run("return clients.alice.responses;")).empty(); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(responses.size(), 1u) << responses.dump();
  EXPECT_EQ(responses[0]["request"], "addTrack");
  EXPECT_EQ(responses[0]["reason"], static_cast<int>(livekit::RequestResponse::LIMIT_EXCEEDED));
  // The client gives the publication up after its own 10 s wait for track_published.
  auto outcome = run("return await clients.alice.publishing;");
  EXPECT_NE(outcome, "published") << outcome.dump();
  EXPECT_TRUE(server->tracks("refusals").empty());
  EXPECT_EQ(camera_state("alice")["state"], "gone");
}

// Dynacast: a video nobody receives is switched off at its publisher, and on
// again when someone subscribes.
TEST_F(JsOrders, DynacastPausesAVideoNobodyWatchesAndResumesItForASubscriber) {
  ASSERT_TRUE(join("alice", "dynacast", {{"dynacast", true}}).contains("sid"));
  ASSERT_TRUE(publish("alice"));
  ASSERT_TRUE(server_receives("dynacast", "alice", livekit::CAMERA));
  EXPECT_TRUE(server->goes_quiet("dynacast", "alice", livekit::CAMERA)) << "sent though nobody watches";

  ASSERT_TRUE(join("bob", "dynacast").contains("sid"));
  EXPECT_TRUE(server->flows("dynacast", "alice", livekit::CAMERA)) << "not resumed for a subscriber";
  auto at_bob = poll("bob", [](const nlohmann::json& r) { return decoded(r, "alice/camera") >= 15; });
  EXPECT_GE(decoded(at_bob, "alice/camera"), 15) << at_bob.dump();

  run("clients.bob.room.remoteParticipants.get('alice').getTrackPublication('camera').setSubscribed(false);"
      "return {};");
  EXPECT_TRUE(server->goes_quiet("dynacast", "alice", livekit::CAMERA)) << "sent after its last subscriber went";
}

// The codec policy: the JS client picks its video codec from the server's
// enabled_publish_codecs, whatever it was asked to use.
TEST_F(JsOrders, TheClientPublishesACodecTheServerEnables) {
  ASSERT_TRUE(join("alice", "codecs", {{"videoCodec", "h264"}}).contains("sid"));
  ASSERT_TRUE(join("bob", "codecs").contains("sid"));
  ASSERT_TRUE(publish("alice"));
  EXPECT_EQ(camera_state("alice")["codec"], "vp8");
  auto at_bob = poll("bob", [](const nlohmann::json& r) { return decoded(r, "alice/camera") >= 15; });
  EXPECT_GE(decoded(at_bob, "alice/camera"), 15) << at_bob.dump();
}

}  // namespace
}  // namespace kest::test
