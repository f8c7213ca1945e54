// Our client and the LiveKit JS client (headless Chromium, fake camera) in
// one room of the fake media server: ours receives the JS client's video and
// data, the JS client receives ours.

#include "fake_media_server/js_client_fixture.hpp"
#include "livekit/session_fixture.hpp"
#include "livekit/video_fixture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

using JsInterop = kest::test::JsClientFixture;

TEST_F(JsInterop, ItsVideoAndDataReachUsAndOurDataReachesIt) {
  ASSERT_TRUE(join("bob", "room").contains("sid"));
  auto published = run("await clients.bob.room.localParticipant.setCameraEnabled(true); return {ok: true};");
  ASSERT_TRUE(published.value("ok", false)) << published.dump();

  auto connection = test::connect_within(server->url(), server->token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);

  // Bob's camera and data at our client.
  const auto bobs_video = events.wait_for<event::TrackSubscribed>(
      30s, 0, [](const event::TrackSubscribed& e) { return std::holds_alternative<RemoteVideoTrack>(e.track); });
  ASSERT_TRUE(bobs_video);
  EXPECT_EQ(bobs_video->participant.identity(), "bob");
  EXPECT_EQ(bobs_video->publication.source(), TrackSource::Camera);
  const auto pictures = test::pictures_of(std::get<RemoteVideoTrack>(bobs_video->track).rtc_track(), 15, 30s);
  EXPECT_GE(pictures.count, 15);
  EXPECT_GT(pictures.width, 0u);

  auto sent =
      run("await clients.bob.room.localParticipant.publishData(new TextEncoder().encode('hello alice'),"
          " {reliable: true, topic: 'chat'}); return {ok: true};");
  ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
  const auto data = events.wait_for<event::DataReceived>();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->payload, "hello alice");
  EXPECT_EQ(data->topic, "chat");
  EXPECT_EQ(data->sender_identity, "bob");

  // Our data at bob.
  auto data_sent = test::await_within(
      connection->session.publish_data({.payload = "hello bob", .topic = "reaction", .reliable = true}));
  ASSERT_TRUE(data_sent && *data_sent);
  auto at_bob = poll(
      "bob", [](const nlohmann::json& r) { return !r["data"].empty(); }, 15s);
  ASSERT_EQ(at_bob["data"].size(), 1u) << at_bob.dump();
  EXPECT_EQ(at_bob["data"][0]["text"], "hello bob");
  EXPECT_EQ(at_bob["data"][0]["from"], "alice");
  EXPECT_EQ(at_bob["data"][0]["topic"], "reaction");
}

}  // namespace
}  // namespace kest::livekit
