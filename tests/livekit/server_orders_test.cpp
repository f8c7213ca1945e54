// The media server's orders about the user's own tracks, against the fake
// media server and the test run's sound server: a mute stops the microphone
// recording, the server's unmute does not turn it back on, and a mute or a
// withdrawal stops the track's packets.

// The fake server's header first: its messages name the protocol's
// namespace `livekit`, which kest::livekit would hide.
#include "fake_media_server/fake_media_server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/audio/private_sound_devices.hpp"
#include "livekit/local_track.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session_fixture.hpp"
#include "livekit/video_fixture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using engine::testing::PrivateMicrophone;
using engine::testing::settled_recordings_from;
using test::becomes;
using test::connect_within;
using test::EventLog;

bool server_muted(const kest::test::FakeMediaServer& server, ::livekit::TrackSource source) {
  for (const auto& track : server.tracks("room"))
    if (track.identity == "alice" && track.source == source) return track.muted;
  return false;
}

TEST(ServerOrders, AServerMuteStopsTheMicrophoneAndOnlyTheUserUnmutes) {
  PrivateMicrophone microphone("orders-mic", 1000);
  ASSERT_TRUE(microphone.ok()) << "pactl could not add the microphone";
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  ASSERT_TRUE(audio->choose_microphone(microphone.name()));
  kest::test::FakeMediaServer server;
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  auto published = test::await_within(
      connection->session.publish_track(audio->microphone_track("microphone"), {.source = TrackSource::Microphone}));
  ASSERT_TRUE(published && *published) << (published ? published->error().display_text() : "timed out");
  const LocalTrackPublication publication = **published;
  EXPECT_EQ(settled_recordings_from(microphone.name(), 1), 1);

  ASSERT_TRUE(server.set_track_muted("room", "alice", ::livekit::MICROPHONE, true));
  EXPECT_TRUE(events.wait_for<event::TrackMuted>());
  EXPECT_TRUE(publication.muted());
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0) << "a muted microphone records nothing";

  // The server's unmute is answered with the track's mute.
  ASSERT_TRUE(server.set_track_muted("room", "alice", ::livekit::MICROPHONE, false));
  EXPECT_TRUE(becomes([&] { return server_muted(server, ::livekit::MICROPHONE); }));
  EXPECT_TRUE(publication.muted());
  EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0);

  publication.unmute();
  EXPECT_EQ(settled_recordings_from(microphone.name(), 1), 1);
  EXPECT_TRUE(becomes([&] { return !server_muted(server, ::livekit::MICROPHONE); }));
}

// RTP of alice's track of `source` that reached the server, published or
// withdrawn.
std::uint64_t received(const kest::test::FakeMediaServer& server, ::livekit::TrackSource source) {
  return server.packets_received("room", "alice", source);
}

TEST(ServerOrders, AMuteOrAWithdrawalStopsTheTracksPackets) {
  struct Case {
    ::livekit::TrackSource source;
    bool withdraw;  // else mute
  };
  // A muted camera's source is stopped by the call; here it would go on
  // feeding black pictures.
  const Case cases[] = {{::livekit::MICROPHONE, false}, {::livekit::MICROPHONE, true}, {::livekit::CAMERA, true}};
  PrivateMicrophone microphone("orders-mic", 1000);
  ASSERT_TRUE(microphone.ok()) << "pactl could not add the microphone";
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio) << audio.error().display_text();
  ASSERT_TRUE(audio->choose_microphone(microphone.name()));
  const rtc::NativeVideoSource camera({320, 240}, false);
  test::ColourFrames frames(camera, 0x2060C0);
  for (const auto& c : cases) {
    const bool is_camera = c.source == ::livekit::CAMERA;
    const std::string what = std::string(is_camera ? "camera " : "microphone ") + (c.withdraw ? "withdrawn" : "muted");
    kest::test::FakeMediaServer server;
    // Without dynacast, the camera nobody watches is sent all the same.
    ConnectOptions options;
    options.dynacast = false;
    auto connection = connect_within(server.url(), server.token("room", "alice"), options);
    ASSERT_TRUE(connection) << what;
    EventLog events(connection->events);
    auto published = test::await_within(
        is_camera ? connection->session.publish_track(create_video_track("camera", camera),
                                                      {.source = TrackSource::Camera, .width = 320, .height = 240})
                  : connection->session.publish_track(audio->microphone_track("microphone"),
                                                      {.source = TrackSource::Microphone}));
    ASSERT_TRUE(published && *published) << what;
    const LocalTrackPublication publication = **published;
    ASSERT_TRUE(becomes([&] { return received(server, c.source) > 20; })) << what << ": nothing reached the server";

    ASSERT_TRUE(c.withdraw ? server.unpublish_track("room", "alice", c.source)
                           : server.set_track_muted("room", "alice", c.source, true))
        << what;
    if (c.withdraw) {
      EXPECT_TRUE(events.wait_for<event::LocalTrackUnpublished>()) << what;
      EXPECT_TRUE(connection->session.local_participant().track_publications().empty()) << what;
    } else {
      EXPECT_TRUE(events.wait_for<event::TrackMuted>()) << what;
      EXPECT_TRUE(publication.muted()) << what;
    }
    EXPECT_TRUE(server.goes_quiet("room", "alice", c.source)) << what << ": packets still arrive";
    if (!is_camera) {
      EXPECT_EQ(settled_recordings_from(microphone.name(), 0), 0) << what << ": still recording";
    }
    test::await_within(connection->session.close(), 10s);
  }
}

}  // namespace
}  // namespace kest::livekit
