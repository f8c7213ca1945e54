// The media server's orders about the user's own tracks, against the fake
// media server and the test run's sound server: a mute stops the microphone
// recording, the server's unmute does not turn it back on.

// The fake server's header first: its messages name the protocol's
// namespace `livekit`, which kest::livekit would hide.
#include "fake_media_server/fake_media_server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/audio/private_sound_devices.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session_fixture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using engine::testing::PrivateMicrophone;
using engine::testing::settled_recordings_from;
using test::connect_within;
using test::EventLog;

bool server_muted(const kest::test::FakeMediaServer& server, ::livekit::TrackSource source) {
  for (const auto& track : server.tracks("room"))
    if (track.identity == "alice" && track.source == source) return track.muted;
  return false;
}

bool becomes(const std::function<bool()>& ready, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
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

}  // namespace
}  // namespace kest::livekit
