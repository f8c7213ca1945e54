// A session against the fake media server when the connection or the server
// does not go as planned: a resume through the server's ICE restart, outages
// short and long, dynacast, a refused track, a move to another room and the
// codec policy. Media is counted where it flows: pictures decoded here, RTP
// that reached the server.

// The fake server's header first: its messages name the protocol's
// namespace `livekit`, which kest::livekit would hide.
#include "fake_media_server/fake_media_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fake_media_server/server_log.hpp"
#include "livekit/local_track.hpp"
#include "livekit/session_fixture.hpp"
#include "livekit/video_fixture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::becomes;
using test::connect_within;
using test::EventLog;

constexpr std::uint32_t red = 0xE02020;
constexpr std::uint32_t blue = 0x2060C0;

bool logged(std::string_view words) {
  const auto lines = kest::test::media::server_log_lines();
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

// The video track of `identity` this session subscribed last.
std::optional<RemoteVideoTrack> last_video_of(const EventLog& events, const std::string& identity) {
  std::optional<RemoteVideoTrack> found;
  for (const auto& event : events.events())
    if (const auto* subscribed = std::get_if<event::TrackSubscribed>(&event);
        subscribed && subscribed->participant.identity() == identity &&
        std::holds_alternative<RemoteVideoTrack>(subscribed->track))
      found = std::get<RemoteVideoTrack>(subscribed->track);
  return found;
}

// Pictures of `identity`'s video decoded here within `within`, from the
// track subscribed last.
int pictures_from(const EventLog& events, const std::string& identity, int wanted, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::optional<RemoteVideoTrack> track;
  while (!(track = last_video_of(events, identity)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  if (!track) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return test::pictures_of(track->rtc_track(), wanted, std::max(left, 1000ms)).count;
}

std::vector<std::string> identities(const Session& session) {
  std::vector<std::string> out;
  for (const auto& participant : session.remote_participants()) out.push_back(participant.identity());
  return out;
}

// A camera of one colour, published.
struct Camera {
  rtc::NativeVideoSource source{{320, 240}, false};
  test::ColourFrames frames{source, blue};
  std::optional<std::expected<LocalTrackPublication, Error>> published;

  explicit Camera(const Session& session, TrackPublishOptions options = {}) {
    options.source = TrackSource::Camera;
    options.width = 320;
    options.height = 240;
    published = test::await_within(session.publish_track(create_video_track("camera", source), std::move(options)));
  }
  bool ok() const { return published && *published; }
};

TEST(SessionRecovery, AResumeFollowsTheServersIceRestartAndTheVideoComesBack) {
  kest::test::FakeMediaServer server({.ice_restart_timeout = 4s});
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red});
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(alice);
  EventLog events(alice->events);
  ASSERT_GE(pictures_from(events, "bot", 15, 20s), 15);
  const std::string sid = alice->session.local_participant().sid();

  ASSERT_TRUE(server.close_abruptly("room", "alice"));
  ASSERT_TRUE(events.wait_for<event::Reconnected>(30s));
  EXPECT_GE(pictures_from(events, "bot", 30, 20s), 30);
  EXPECT_TRUE(becomes([] { return logged("alice: ICE restart of the subscriber connection followed"); }));
  EXPECT_FALSE(logged("alice: signal connection lost (told to resume)"));
  EXPECT_FALSE(events.index_of<event::Disconnected>());
  EXPECT_EQ(alice->session.local_participant().sid(), sid) << "joined afresh instead of resuming";
}

// Outages shorter than the retries: the session comes back (by a resume
// while the server keeps the participant, by a full rejoin after), the
// others are seen again and the video flows again both ways.
class SessionOutage : public ::testing::TestWithParam<std::chrono::seconds> {};

TEST_P(SessionOutage, TheSessionComesBackWithinItsRetriesAndMediaFlowsAgain) {
  kest::test::FakeMediaServer server;
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red});
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  auto bob = connect_within(server.url(), server.token("room", "bob"));
  ASSERT_TRUE(alice && bob);
  EventLog events(alice->events);
  Camera camera(alice->session);
  ASSERT_TRUE(camera.ok());
  ASSERT_GE(pictures_from(events, "bot", 15, 20s), 15);

  const auto started = std::chrono::steady_clock::now();
  server.outage(GetParam());
  ASSERT_TRUE(events.wait_for<event::Reconnecting>(10s));
  ASSERT_TRUE(events.wait_for<event::Reconnected>(GetParam() + 45s)) << "still away after the retries";
  EXPECT_GE(std::chrono::steady_clock::now() - started, GetParam());
  EXPECT_FALSE(events.index_of<event::Disconnected>());
  EXPECT_EQ(alice->session.connection_state(), ConnectionState::Connected);
  EXPECT_EQ(identities(alice->session), (std::vector<std::string>{"bot", "bob"}));
  EXPECT_GE(pictures_from(events, "bot", 30, 20s), 30);
  EXPECT_TRUE(server.flows("room", "alice", ::livekit::CAMERA)) << "our camera does not reach the server again";
}

INSTANTIATE_TEST_SUITE_P(Lengths, SessionOutage, ::testing::Values(5s, 30s),
                         [](const auto& info) { return std::to_string(info.param.count()) + "s"; });

TEST(SessionRecovery, AnOutageLongerThanTheRetriesEndsTheSession) {
  kest::test::FakeMediaServer server;
  ConnectOptions options;
  options.timeouts.join = 1s;
  options.reconnect_delays = {0ms, 300ms, 600ms};
  auto alice = connect_within(server.url(), server.token("room", "alice"), options);
  ASSERT_TRUE(alice);
  EventLog events(alice->events);
  server.outage(20s);
  ASSERT_TRUE(events.wait_for<event::Reconnecting>(10s));
  const auto ended = events.wait_for<event::Disconnected>(15s);
  ASSERT_TRUE(ended) << "still retrying";
  EXPECT_EQ(ended->reason, disconnect_reason::signal_close);
  EXPECT_FALSE(events.index_of<event::Reconnected>());
}

// Dynacast: a camera nobody watches sends nothing, one that someone watches
// flows, and one withdrawn while it was paused is gone from the server too.
TEST(SessionRecovery, DynacastPausesAnUnwatchedCameraAndResumesItForAWatcher) {
  kest::test::FakeMediaServer server;
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(alice);
  Camera camera(alice->session);
  ASSERT_TRUE(camera.ok());
  EXPECT_TRUE(server.goes_quiet("room", "alice", ::livekit::CAMERA)) << "sent though nobody watches";

  auto bob = connect_within(server.url(), server.token("room", "bob"));
  ASSERT_TRUE(bob);
  EventLog at_bob(bob->events);
  EXPECT_TRUE(server.flows("room", "alice", ::livekit::CAMERA)) << "not resumed for a watcher";
  EXPECT_GE(pictures_from(at_bob, "alice", 15, 20s), 15);

  ASSERT_TRUE(test::await_within(bob->session.close(), 10s));
  EXPECT_TRUE(server.goes_quiet("room", "alice", ::livekit::CAMERA)) << "sent after its watcher left";
  auto withdrawn = test::await_within(alice->session.unpublish_track((*camera.published)->sid()));
  ASSERT_TRUE(withdrawn && *withdrawn);
  EXPECT_TRUE(becomes([&] { return server.tracks("room").empty(); }))
      << "the paused camera's withdrawal did not reach the server";
}

TEST(SessionRecovery, ARefusedTrackFailsAtOnceWithTheServersReason) {
  kest::test::FakeMediaServer server({.refuse_tracks = ::livekit::RequestResponse::LIMIT_EXCEEDED});
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(alice);
  const auto asked = std::chrono::steady_clock::now();
  Camera camera(alice->session);
  ASSERT_TRUE(camera.published) << "no outcome";
  ASSERT_FALSE(*camera.published);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "waited for the publish timeout";
  EXPECT_EQ(camera.published->error().kind, Error::Kind::Publish);
  EXPECT_NE(camera.published->error().display_text().find("LIMIT_EXCEEDED"), std::string::npos)
      << camera.published->error().display_text();
  EXPECT_TRUE(alice->session.local_participant().track_publications().empty());
  EXPECT_TRUE(server.tracks("room").empty());
}

TEST(SessionRecovery, AMoveTakesTheSessionToTheOtherRoomsPeopleAndVideo) {
  kest::test::FakeMediaServer server;
  server.add_bot("second", {.identity = "bot", .camera = true, .colour = red});
  auto alice = connect_within(server.url(), server.token("first", "alice"));
  auto bob = connect_within(server.url(), server.token("first", "bob"));
  ASSERT_TRUE(alice && bob);
  EventLog events(alice->events);
  ASSERT_TRUE(server.move_participant("first", "alice", "second"));

  ASSERT_TRUE(events.wait_for<event::ParticipantDisconnected>(
      10s, 0, [](const auto& e) { return e.participant.identity() == "bob"; }));
  EXPECT_EQ(alice->session.room_name(), "second");
  EXPECT_EQ(identities(alice->session), std::vector<std::string>{"bot"});
  EXPECT_GE(pictures_from(events, "bot", 15, 20s), 15);
  EXPECT_EQ(server.participants("second"), (std::vector<std::string>{"bot", "alice"}));
  EXPECT_EQ(server.participants("first"), std::vector<std::string>{"bob"});
}

// The codec policy against what the server enables: a codec asked for but
// not enabled gives way to VP8, which flows; a server that takes none of our
// video codecs gets no camera and the user a text saying so.
TEST(SessionRecovery, TheCameraGoesOutInACodecTheServerEnablesOrNotAtAll) {
  kest::test::FakeMediaServer server;
  auto alice = connect_within(server.url(), server.token("room", "alice"), {.dynacast = false});
  ASSERT_TRUE(alice);
  Camera vp9(alice->session, {.video_codec = rtc::VideoCodec::VP9});
  ASSERT_TRUE(vp9.ok()) << (vp9.published ? vp9.published->error().display_text() : "timed out");
  EXPECT_TRUE(server.flows("room", "alice", ::livekit::CAMERA));

  kest::test::FakeMediaServer strict({.enabled_publish_codecs = {"video/AV1", "audio/opus"}});
  auto carol = connect_within(strict.url(), strict.token("room", "carol"));
  ASSERT_TRUE(carol);
  Camera refused(carol->session);
  ASSERT_TRUE(refused.published);
  ASSERT_FALSE(*refused.published);
  EXPECT_NE(refused.published->error().display_text().find("takes no video codec"), std::string::npos)
      << refused.published->error().display_text();
  EXPECT_TRUE(strict.tracks("room").empty());
}

}  // namespace
}  // namespace kest::livekit
