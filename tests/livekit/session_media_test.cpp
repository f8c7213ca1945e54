// A session's media against the fake media server: both peer connections,
// data both ways, remote tracks subscribed and dropped, and the user's
// tracks published, muted and withdrawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fake_media_server/fake_media_server.hpp"
#include "livekit/local_track.hpp"
#include "livekit/platform_audio.hpp"
#include "livekit/session_fixture.hpp"
#include "livekit/video_fixture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::connect_within;
using test::EventLog;

// An identity with no record counts as having sent nothing, so this can be called before its first
// request arrives. It works on records handed in, which lets it check a single snapshot as well as
// run inside the predicate of wait_for.
bool sent(const kest::test::Records& records, const std::string& identity, ::livekit::SignalRequest::MessageCase kind) {
  const auto found = records.find(identity);
  if (found == records.end()) return false;
  return std::ranges::any_of(found->second.requests, [&](const auto& r) { return r.message_case() == kind; });
}

// The room name is fixed to "room", which every test using this helper joins. The result is a copy
// of the first match on identity and source, so it does not follow later changes; to see those,
// call it again, as server_track_becomes does.
std::optional<kest::test::TrackState> server_track(const kest::test::FakeMediaServer& server,
                                                   const std::string& identity, ::livekit::TrackSource source) {
  for (const auto& track : server.tracks("room"))
    if (track.identity == identity && track.source == source) return track;
  return std::nullopt;
}

// Whether `ready` holds for the server's view of a track within `within`.
bool server_track_becomes(const kest::test::FakeMediaServer& server, const std::string& identity,
                          ::livekit::TrackSource source,
                          const std::function<bool(const std::optional<kest::test::TrackState>&)>& ready,
                          std::chrono::milliseconds within = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // The time is checked before each look, so a `within` of zero gives false without calling
  // `ready`.
  while (std::chrono::steady_clock::now() < deadline) {
    // `ready` is also called when the server has no such track, with an empty optional. A
    // predicate must therefore test `track` before reading it, and can wait for a withdrawal with
    // `!track`.
    if (ready(server_track(server, identity, source))) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so rooms, participants and recorded requests from
// one test never reach the next.
struct SessionMediaTest : ::testing::Test {
  kest::test::FakeMediaServer server;
};

TEST_F(SessionMediaTest, AJoinConnectsBothPeerConnections) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  // One snapshot is enough for the answer and the candidates: both must have been sent by the time
  // the join is reported as done.
  const auto records = server.records();
  EXPECT_TRUE(sent(records, "alice", ::livekit::SignalRequest::kAnswer));  // the subscriber's
  EXPECT_TRUE(sent(records, "alice", ::livekit::SignalRequest::kTrickle));
  // The offer is waited for on live records instead, since it may follow the finished join; the
  // snapshot above could miss it.
  EXPECT_TRUE(server.wait_for(
      [](const kest::test::Records& r) { return sent(r, "alice", ::livekit::SignalRequest::kOffer); }, 10s));
}

TEST_F(SessionMediaTest, DataGoesBothWaysWithTopicAndSender) {
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  auto bob = connect_within(server.url(), server.token("room", "bob"));
  ASSERT_TRUE(alice && bob);
  EventLog at_bob(bob->events);

  // Lossy packets may be lost while bob's channels open: sent until one arrives.
  std::optional<event::DataReceived> received;
  // Each attempt waits 200 ms for an arrival, so 25 attempts allow about 5 s in all, besides the
  // time the publishing takes. The loop stops at the first packet received.
  for (int attempt = 0; attempt < 25 && !received; ++attempt) {
    auto sent_data = test::await_within(
        alice->session.publish_data({.payload = "{\"emoji\":\"tada\"}", .topic = "reaction", .reliable = false}));
    // There are two layers here: an empty optional means that no outcome came in time, while a
    // filled one holds either success or an error. The message checks the outer layer first,
    // because error() can only be read when there is an outcome.
    ASSERT_TRUE(sent_data && *sent_data) << (sent_data ? sent_data->error().display_text() : "timed out");
    received = at_bob.wait_for<event::DataReceived>(200ms);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload, "{\"emoji\":\"tada\"}");
  EXPECT_EQ(received->topic, "reaction");
  EXPECT_EQ(received->sender_identity, "alice");
  ASSERT_TRUE(received->participant);
  EXPECT_EQ(received->participant->identity(), "alice");
  EXPECT_EQ(received->kind, DataKind::Lossy);

  // The server's own packets carry no sender; one over the limit is dropped.
  server.send_data("room", {.payload = std::string(70 * 1024, 'x'), .topic = "kest"});
  // The small packet goes out after the oversized one and with the same topic. If the 71,680-byte
  // payload got through ahead of it, the wait below would find that one and the payload comparison
  // would fail.
  server.send_data("room", {.payload = "{\"type\":\"ended\"}", .topic = "kest"});
  // The search starts at index 0 and so covers alice's packets too; the topic filter passes over
  // those.
  const auto from_server =
      at_bob.wait_for<event::DataReceived>(20s, 0, [](const event::DataReceived& d) { return d.topic == "kest"; });
  ASSERT_TRUE(from_server);
  EXPECT_EQ(from_server->payload, "{\"type\":\"ended\"}");
  EXPECT_EQ(from_server->sender_identity, "");
  EXPECT_FALSE(from_server->participant);

  auto too_large = test::await_within(alice->session.publish_data({.payload = std::string(70 * 1024, 'x')}));
  ASSERT_TRUE(too_large);
  // An outcome did arrive, and it is an error: the call must report the refusal and not just run
  // out of time.
  ASSERT_FALSE(*too_large);
  EXPECT_EQ(too_large->error().kind, Error::Kind::Publish);
  // Alice's reaction is 16 bytes long, so a limit of 1000 tells it clearly from the 71,680-byte
  // payload. The check shows that the refused packet never reached the server, not merely that an
  // error was returned.
  EXPECT_TRUE(std::ranges::none_of(server.records().at("alice").data,
                                   [](const auto& packet) { return packet.user().payload().size() > 1000; }));
}

TEST_F(SessionMediaTest, RemoteTracksAreSubscribedAndDropped) {
  server.add_bot("room", {.identity = "bot", .camera = true, .microphone = true});
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  // Video and audio may be subscribed in either order. Both waits search the log from index 0 and
  // filter by track type, so neither depends on which came first.
  const auto video = events.wait_for<event::TrackSubscribed>(
      20s, 0, [](const event::TrackSubscribed& e) { return std::holds_alternative<RemoteVideoTrack>(e.track); });
  ASSERT_TRUE(video);
  EXPECT_EQ(video->participant.identity(), "bot");
  EXPECT_EQ(video->publication.source(), TrackSource::Camera);
  EXPECT_EQ(std::get<RemoteVideoTrack>(video->track).sid(), video->publication.sid());
  EXPECT_TRUE(video->publication.track());
  const auto audio = events.wait_for<event::TrackSubscribed>(
      20s, 0, [](const event::TrackSubscribed& e) { return std::holds_alternative<RemoteAudioTrack>(e.track); });
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->publication.source(), TrackSource::Microphone);

  video->publication.set_subscribed(false);
  const auto dropped = events.wait_for<event::TrackUnsubscribed>();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->publication.sid(), video->publication.sid());
  // `video` was captured while the track was subscribed, yet its publication now reports no track:
  // the publication is a handle on shared state, not a snapshot.
  EXPECT_FALSE(video->publication.track());
}

TEST_F(SessionMediaTest, TheMicrophoneIsPublishedMutedAndWithdrawn) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio);
  auto published = test::await_within(
      connection->session.publish_track(audio->microphone_track("microphone"), {.source = TrackSource::Microphone}));
  ASSERT_TRUE(published && *published) << (published ? published->error().display_text() : "timed out");
  // The first star opens the optional of the wait, the second the expected of the publish. The
  // copy stays tied to the session's publication, so muted() below reflects later changes.
  const LocalTrackPublication publication = **published;
  EXPECT_EQ(publication.name(), "microphone");
  EXPECT_EQ(publication.source(), TrackSource::Microphone);
  EXPECT_TRUE(events.wait_for<event::LocalTrackPublished>());
  // The server is read once, without polling: a publish that has completed means the track is
  // already listed there.
  const auto on_server = server_track(server, "alice", ::livekit::MICROPHONE);
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->sid, publication.sid());
  EXPECT_EQ(on_server->type, ::livekit::AUDIO);

  publication.mute();
  // mute() does not wait for the server, so its view is polled. The predicate requires the track
  // to be present, since one that vanished must not pass for a muted one.
  EXPECT_TRUE(server_track_becomes(server, "alice", ::livekit::MICROPHONE,
                                   [](const auto& track) { return track && track->muted; }));
  EXPECT_TRUE(events.wait_for<event::TrackMuted>());
  EXPECT_TRUE(publication.muted());
  publication.unmute();
  EXPECT_TRUE(server_track_becomes(server, "alice", ::livekit::MICROPHONE,
                                   [](const auto& track) { return track && !track->muted; }));

  auto withdrawn = test::await_within(connection->session.unpublish_track(publication.sid()));
  ASSERT_TRUE(withdrawn && *withdrawn);
  EXPECT_TRUE(events.wait_for<event::LocalTrackUnpublished>());
  EXPECT_TRUE(connection->session.local_participant().track_publications().empty());
}

}  // namespace
}  // namespace kest::livekit

namespace kest::livekit {
namespace {

constexpr std::uint32_t red = 0xE02020;
constexpr std::uint32_t green = 0x20C040;

// The add-track requests `identity` sent, in order.
std::vector<::livekit::AddTrackRequest> added_tracks(const kest::test::FakeMediaServer& server,
                                                     const std::string& identity) {
  std::vector<::livekit::AddTrackRequest> added;
  // The records are kept in a local because `found` points into them and is used throughout the
  // loop.
  const auto records = server.records();
  // An identity without records gives an empty list.
  if (auto found = records.find(identity); found != records.end())
    for (const auto& request : found->second.requests)
      if (request.has_add_track()) added.push_back(request.add_track());
  return added;
}

TEST_F(SessionMediaTest, AFullRejoinPublishesTheTracksAgain) {
  auto alice = connect_within(server.url(), server.token("room", "alice"));
  auto bob = connect_within(server.url(), server.token("room", "bob"));
  ASSERT_TRUE(alice && bob);
  EventLog events(alice->events);
  EventLog bob_events(bob->events);
  const rtc::NativeVideoSource source({320, 240}, false);
  test::ColourFrames frames(source, green);
  auto audio = PlatformAudio::open();
  ASSERT_TRUE(audio);
  auto camera_published = test::await_within(alice->session.publish_track(
      create_video_track("camera", source), {.source = TrackSource::Camera, .width = 320, .height = 240}));
  ASSERT_TRUE(camera_published && *camera_published);
  auto microphone_published = test::await_within(
      alice->session.publish_track(audio->microphone_track("microphone"), {.source = TrackSource::Microphone}));
  ASSERT_TRUE(microphone_published && *microphone_published);
  // The camera was published first and the microphone second. The indices into the add-track
  // requests below rely on that order.
  const LocalTrackPublication camera = **camera_published, microphone = **microphone_published;
  // Muting one track and leaving the other unmuted shows that the rejoin restores each track's own
  // state and does not apply one default to both.
  microphone.mute();
  ASSERT_TRUE(server_track_becomes(server, "alice", ::livekit::MICROPHONE,
                                   [](const auto& track) { return track && track->muted; }));
  ASSERT_TRUE(server_track_becomes(server, "alice", ::livekit::CAMERA,
                                   [](const auto& track) { return track && track->receiving; }));
  // The SIDs are copied as strings before the rejoin, because sid() on these handles gives the new
  // value afterwards.
  const std::string camera_sid = camera.sid(), microphone_sid = microphone.sid();

  // The first publishing and subscribing already logged events of the kinds awaited below.
  // Searching from these marks keeps the waits from matching those.
  const std::size_t mark = events.size(), bob_mark = bob_events.size();
  ASSERT_TRUE(server.send_leave("room", "alice", ::livekit::MIGRATION, ::livekit::LeaveRequest::RECONNECT));
  ASSERT_TRUE(events.wait_for<event::Reconnected>(20s, mark));

  // The same publications under the server's new SIDs, the camera's media
  // flowing again and the microphone still muted.
  EXPECT_TRUE(server_track_becomes(
      server, "alice", ::livekit::CAMERA,
      [&](const auto& track) {
        // The handle's SID is read afresh on each poll, as the server and the session may learn of
        // the new one at different moments. Requiring `receiving` as well rules out a track that
        // is announced but carries no media.
        return track && track->sid != camera_sid && track->sid == camera.sid() && track->receiving;
      },
      30s));
  EXPECT_TRUE(server_track_becomes(server, "alice", ::livekit::MICROPHONE, [&](const auto& track) {
    return track && track->sid != microphone_sid && track->sid == microphone.sid() && track->muted;
  }));
  EXPECT_TRUE(microphone.muted());
  EXPECT_EQ(alice->session.local_participant().track_publications(),
            (std::vector<LocalTrackPublication>{camera, microphone}));
  EXPECT_TRUE(events.wait_for<event::LocalTrackPublished>(
      10s, mark, [&](const auto& e) { return e.publication == microphone && e.publication.sid() != microphone_sid; }));
  const auto added = added_tracks(server, "alice");
  // Two tracks in each of two joins make four requests: 0 and 1 from the first join, 2 and 3 from
  // the rejoin. This is an assertion because the lines below index up to 3.
  ASSERT_EQ(added.size(), 4u);
  // The client's own id for a track stays the same over the rejoin, while the server's SID
  // changes.
  EXPECT_EQ(added[2].cid(), added[0].cid());
  EXPECT_EQ(added[2].source(), ::livekit::CAMERA);
  EXPECT_FALSE(added[2].muted());
  EXPECT_EQ(added[3].cid(), added[1].cid());
  EXPECT_EQ(added[3].name(), "microphone");
  // The mute travels inside the add-track request itself, so the microphone is not announced as
  // live and muted only later.
  EXPECT_TRUE(added[3].muted());

  // Bob receives the camera again, in its colour.
  const auto subscribed = bob_events.wait_for<event::TrackSubscribed>(
      30s, bob_mark, [&](const auto& e) { return e.publication.sid() == camera.sid(); });
  ASSERT_TRUE(subscribed);
  const auto pictures = test::pictures_of(std::get<RemoteVideoTrack>(subscribed->track).rtc_track(), 10, 30s);
  ASSERT_GE(pictures.count, 10);
  EXPECT_TRUE(test::near(pictures.centre, test::yuv_of(green)))
      << pictures.centre.y << " " << pictures.centre.u << " " << pictures.centre.v;

  // Unmuting and unpublishing go by the new SIDs.
  microphone.unmute();
  EXPECT_TRUE(server_track_becomes(server, "alice", ::livekit::MICROPHONE,
                                   [](const auto& track) { return track && !track->muted; }));
  auto withdrawn = test::await_within(alice->session.unpublish_track(camera.sid()));
  ASSERT_TRUE(withdrawn && *withdrawn);
  EXPECT_TRUE(server_track_becomes(server, "alice", ::livekit::CAMERA, [](const auto& track) { return !track; }));
}

TEST_F(SessionMediaTest, ABotsVideoIsDecodedInItsColour) {
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red});
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  // No filter is needed: the bot has only a camera, so the first subscription must be its video.
  // With a microphone added, std::get below could throw.
  const auto subscribed = events.wait_for<event::TrackSubscribed>();
  ASSERT_TRUE(subscribed);
  const auto pictures = test::pictures_of(std::get<RemoteVideoTrack>(subscribed->track).rtc_track(), 15, 30s);
  ASSERT_GE(pictures.count, 15);
  EXPECT_EQ(pictures.width, 640u);
  EXPECT_EQ(pictures.height, 360u);
  // Video coding is lossy, so the centre is compared in YUV with a tolerance and not for equality.
  EXPECT_TRUE(test::near(pictures.centre, test::yuv_of(red)))
      << pictures.centre.y << " " << pictures.centre.u << " " << pictures.centre.v;
}

// The bot's encoder makes a keyframe only every 20 s, and this server asks it
// for none when the track is sent: a subscriber that starts between
// keyframes sees a picture soon only by asking the publisher for one.
TEST(SessionKeyFrameTest, ASubscriberStartingBetweenKeyframesAsksForOne) {
  // The server is built here and not taken from the fixture, whose server has default options.
  kest::test::FakeMediaServer server({.keyframe_on_subscribe = false});
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red});
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  const auto subscribed = events.wait_for<event::TrackSubscribed>();
  ASSERT_TRUE(subscribed);
  // Well within one join attempt's time, and far from the next periodic keyframe.
  const auto pictures = test::pictures_of(std::get<RemoteVideoTrack>(subscribed->track).rtc_track(), 1, 5s);
  EXPECT_GE(pictures.count, 1);
  EXPECT_TRUE(test::near(pictures.centre, test::yuv_of(red)))
      << pictures.centre.y << " " << pictures.centre.u << " " << pictures.centre.v;
}

// Joins one after another, as a user leaving and coming back does: each
// sees the bot's picture long before the bot's next periodic keyframe, 20 s
// on, whether the server asks the bot for a keyframe itself (once this
// subscriber's transport is up) or leaves it to the subscriber's own request.
// A keyframe that goes out before the subscriber can receive it, or a request
// lost on the way, shows as a join that waits for the periodic one.
class SessionJoinsInARowTest : public ::testing::TestWithParam<bool> {};

TEST_P(SessionJoinsInARowTest, EachJoinSeesTheBotsPictureSoon) {
  kest::test::FakeMediaServer server({.keyframe_on_subscribe = GetParam()});
  server.add_bot("room", {.identity = "bot", .camera = true, .colour = red});
  constexpr auto bound = 8s;  // the first join also starts the media engine, on a busy machine
  for (int join = 0; join < 10; ++join) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // All steps of a join share one deadline. If connecting takes 3 s, 5 s are left for the
    // subscription and the picture together. The cast is needed because the clock may count in
    // finer units, which do not convert to milliseconds implicitly.
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // Each join has its own identity, "alice0" to "alice9", so the server cannot take a new join
    // for the previous participant coming back.
    auto connection = connect_within(server.url(), server.token("room", "alice" + std::to_string(join)), {}, left());
    ASSERT_TRUE(connection) << "join " << join;
    EventLog events(connection->events);
    const auto video = events.wait_for<event::TrackSubscribed>(
        left(), 0, [](const event::TrackSubscribed& e) { return std::holds_alternative<RemoteVideoTrack>(e.track); });
    ASSERT_TRUE(video) << "join " << join;
    const auto pictures = test::pictures_of(std::get<RemoteVideoTrack>(video->track).rtc_track(), 1, left());
    // A missing picture is recorded without ending the test, so the session is still closed and
    // the later joins show whether the failure repeats.
    EXPECT_EQ(pictures.count, 1) << "join " << join << " saw no picture within " << bound.count() << " s";
    // Waiting for the close keeps the joins one after another. It has its own 10 s, outside the
    // bound on seeing a picture.
    ASSERT_TRUE(test::await_within(connection->session.close(), 10s));
  }
}

// Both modes run the same test body, and the generator names them so that a failure shows which
// side was to ask for the keyframe.
INSTANTIATE_TEST_SUITE_P(ServerAsksForAKeyframe, SessionJoinsInARowTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ServerAsks" : "SubscriberAsks"; });

}  // namespace
}  // namespace kest::livekit
