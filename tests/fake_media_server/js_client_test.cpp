// The proof that the fake media server speaks LiveKit as a real client
// expects: the LiveKit JS client in headless Chromium joins, publishes,
// receives bots' and other clients' video and data.
#include "fake_media_server/js_client_fixture.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// Red 224, green 32, blue 32; reddish() is tuned to this colour.
constexpr std::uint32_t kRed = 0xE02020;

// Takes the centre pixel that received() reports as [red, green, blue]. The limits leave room for
// the video encoding to shift the colour: 224, 32, 32 passes with 44 to spare on red and 48 on the
// others. The [0, 0, 0] reported for a video without a size yet fails.
bool reddish(const nlohmann::json& pixel) {
  return pixel[0].get<int>() > 180 && pixel[1].get<int>() < 80 && pixel[2].get<int>() < 80;
}

TEST_F(JsClientFixture, JsClientReceivesBotVideoAndServerDataAndPublishesItsCamera) {
  server->add_bot("lobby", {.identity = "bot", .name = "Bot", .camera = true, .microphone = true, .colour = kRed});
  auto joined = join("alice", "lobby");
  ASSERT_TRUE(joined.contains("sid")) << joined.dump();

  // The count is checked again on the poll's result, so a wait that ran out fails here and prints
  // what the client had.
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  ASSERT_GE(decoded(received, "bot/camera"), 15) << received.dump();
  EXPECT_EQ(received["videos"]["bot/camera"]["width"], 640);
  EXPECT_TRUE(reddish(received["videos"]["bot/camera"]["pixel"])) << received.dump();

  server->send_data("lobby", {.payload = "from the server", .topic = "news"});
  received = poll(
      "alice", [](const nlohmann::json& r) { return !r["data"].empty(); }, 15s);
  // The page appends to the client's data and never clears it, so a size of one also rules out a
  // second delivery.
  ASSERT_EQ(received["data"].size(), 1u) << received.dump();
  EXPECT_EQ(received["data"][0]["text"], "from the server");
  EXPECT_EQ(received["data"][0]["topic"], "news");
  EXPECT_EQ(received["data"][0]["from"], "");  // the server's own: no sender

  auto published = run("await clients.alice.room.localParticipant.setCameraEnabled(true); return {ok: true};");
  ASSERT_TRUE(published.value("ok", false)) << published.dump();
  // Shows the signalling half only: the request to add the track arrived. Whether the camera's
  // media follows is checked separately below. The contains() test comes first because at() needs
  // an existing entry.
  ASSERT_TRUE(server->wait_for(
      [](const Records& r) {
        if (!r.contains("alice")) return false;
        for (const auto& s : r.at("alice").requests)
          if (s.has_add_track() && s.add_track().source() == livekit::CAMERA) return true;
        return false;
      },
      10s));
  EXPECT_TRUE(server_receives("lobby", "alice", livekit::CAMERA)) << "the server never received alice's camera";
}

TEST_F(JsClientFixture, TwoJsClientsSeeEachOthersVideoAndDataCarriesTheSender) {
  ASSERT_TRUE(join("alice", "meeting").contains("sid"));
  ASSERT_TRUE(join("bob", "meeting").contains("sid"));
  // The name goes in as args[0], so one script serves both clients. Both have joined before either
  // publishes.
  for (const char* name : {"alice", "bob"}) {
    auto published =
        run("await clients[args[0]].room.localParticipant.setCameraEnabled(true); return {ok: true};", {name});
    ASSERT_TRUE(published.value("ok", false)) << published.dump();
  }
  // Videos are keyed by the publisher's identity and the track's source, so each client is asked
  // for the other's key.
  auto at_alice = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bob/camera") >= 15; });
  EXPECT_GE(decoded(at_alice, "bob/camera"), 15) << at_alice.dump();
  auto at_bob = poll("bob", [](const nlohmann::json& r) { return decoded(r, "alice/camera") >= 15; });
  EXPECT_GE(decoded(at_bob, "alice/camera"), 15) << at_bob.dump();
  EXPECT_GT(at_bob["videos"]["alice/camera"].value("width", 0), 0);

  auto sent =
      run("await clients.alice.room.localParticipant.publishData(new TextEncoder().encode('hello bob'),"
          " {reliable: true, topic: 'chat'}); return {ok: true};");
  ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
  at_bob = poll(
      "bob", [](const nlohmann::json& r) { return !r["data"].empty(); }, 15s);
  ASSERT_EQ(at_bob["data"].size(), 1u) << at_bob.dump();
  EXPECT_EQ(at_bob["data"][0]["text"], "hello bob");
  EXPECT_EQ(at_bob["data"][0]["from"], "alice");
  EXPECT_EQ(at_bob["data"][0]["topic"], "chat");
  // Read once, without polling: bob already has the packet by now.
  EXPECT_TRUE(run("return await received('alice');")["data"].empty());  // not echoed to the sender
}

// As a real server does, an unsubscribed track's transceiver turns inactive
// and is turned back on when the track is subscribed again: no m-line grows.
TEST_F(JsClientFixture, ResubscribingReusesTheTransceiverAndVideoComesBack) {
  server->add_bot("lobby", {.identity = "bot", .colour = kRed});
  ASSERT_TRUE(join("alice", "lobby").contains("sid"));
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 10; });
  ASSERT_GE(decoded(received, "bot/camera"), 10) << received.dump();
  constexpr std::string_view kTransceivers =
      "return clients.alice.room.engine.pcManager.subscriber.getTransceivers().length;";
  // Taken once the bot's video is decoding, so the count already includes the transceiver that
  // carries it.
  const auto before = run(kTransceivers);

  for (int cycle = 0; cycle < 2; ++cycle) {
    // Must be read before unsubscribing, because the page drops the video's entry, and its count
    // with it, when the track goes.
    const int decoded_before = decoded(received, "bot/camera");
    auto off =
        run("const pub = clients.alice.room.remoteParticipants.get('bot').getTrackPublication('camera');"
            "pub.setSubscribed(false); return {ok: true};");
    ASSERT_TRUE(off.value("ok", false)) << off.dump();
    received = poll(
        "alice", [](const nlohmann::json& r) { return !r["videos"].contains("bot/camera"); }, 15s);
    ASSERT_FALSE(received["videos"].contains("bot/camera")) << received.dump();
    ASSERT_TRUE(server->wait_for(
        [cycle](const Records& r) {
          // The recorded requests add up over the whole test, so the first cycle expects one
          // unsubscribe and the second two. Waiting for it here means the server has seen the
          // unsubscribe before the client subscribes again.
          int unsubscribes = 0;
          for (const auto& request : r.at("alice").requests)
            unsubscribes += request.has_subscription() && !request.subscription().subscribe();
          return unsubscribes == cycle + 1;
        },
        10s));

    auto on =
        run("const pub = clients.alice.room.remoteParticipants.get('bot').getTrackPublication('camera');"
            "pub.setSubscribed(true); return {ok: true};");
    ASSERT_TRUE(on.value("ok", false)) << on.dump();
    // The receiver's count goes on across subscriptions; the new video element starts empty.
    auto showing = [&](const nlohmann::json& r) {
      // With 12 frames decoded before, 22 are needed, so the old count alone can't pass. The width
      // must be above zero too, or the pixel checked below would be the black placeholder.
      return decoded(r, "bot/camera") >= decoded_before + 10 && r["videos"]["bot/camera"].value("width", 0) > 0;
    };
    received = poll("alice", showing);
    ASSERT_TRUE(showing(received)) << "cycle " << cycle << ": " << received.dump();
    EXPECT_TRUE(reddish(received["videos"]["bot/camera"]["pixel"])) << received.dump();
  }
  // Had each of the two cycles added a transceiver, the count would now be two higher.
  EXPECT_EQ(run(kTransceivers), before) << "the m-line was reused";
}

}  // namespace
}  // namespace kest::test
