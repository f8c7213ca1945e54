// A session against the fake media server: joining, the room's changes as
// events, requests the server records, the server's leave, resuming and
// rejoining, refusals, and leaving.

#include <gtest/gtest.h>

#include "fake_media_server/fake_media_server.hpp"
#include "livekit/session_fixture.hpp"
#include "rtc/log_capture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::connect_within;
using test::EventLog;

// The signalling tests make no peer connections: the server waits long for
// the subscriber's answer instead of dropping the participant.
kest::test::FakeMediaServerOptions signalling_only() {
  kest::test::FakeMediaServerOptions options;
  options.answer_timeout = 120s;
  // A ping every second lets the ping test see a ping request well inside its ten-second wait.
  options.ping_interval_s = 1;
  options.ping_timeout_s = 3;
  return options;
}

// An identity with no record yet counts as not sent rather than as an error, so this can be polled
// from the server's wait_for before the participant has made any request. It tells only that one
// such request exists, not how many there were or in what order.
bool sent(const kest::test::Records& records, const std::string& identity, ::livekit::SignalRequest::MessageCase kind) {
  const auto found = records.find(identity);
  if (found == records.end()) return false;
  return std::ranges::any_of(found->second.requests, [&](const auto& r) { return r.message_case() == kind; });
}

// GoogleTest builds a new fixture for each test, so each gets a server of its own, and the tests
// can all reuse the names "room" and "alice" without seeing one another's participants or records.
struct SessionTest : ::testing::Test {
  kest::test::FakeMediaServer server{signalling_only()};
};

TEST_F(SessionTest, JoinsAndSeesTheParticipantsAlreadyThere) {
  // The bot and the metadata are in place before alice connects, so they have to arrive with the
  // join itself: the bot in the Connected event's list, the metadata through the session.
  server.add_bot("room", {.identity = "bot", .name = "Bot", .camera = true, .microphone = true});
  server.set_room_metadata("room", "{\"topic\":\"standup\"}");
  auto connection = connect_within(server.url(), server.token("room", "alice", "Alice"));
  ASSERT_TRUE(connection);
  auto& [session, stream] = *connection;
  EventLog events(stream);

  const auto connected = events.wait_for<event::Connected>();
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->participants.size(), 1u);
  const auto bot = connected->participants[0];
  EXPECT_EQ(bot.identity(), "bot");
  EXPECT_EQ(bot.name(), "Bot");
  const auto publications = bot.track_publications();
  // An ASSERT, because the lines below index both entries. The checks also fix the order: camera
  // first, then microphone.
  ASSERT_EQ(publications.size(), 2u);
  EXPECT_EQ(publications[0].source(), TrackSource::Camera);
  EXPECT_EQ(publications[0].kind(), TrackKind::Video);
  EXPECT_EQ(publications[1].source(), TrackSource::Microphone);
  EXPECT_FALSE(publications[0].sid().empty());

  EXPECT_EQ(session.metadata(), "{\"topic\":\"standup\"}");
  EXPECT_EQ(session.room_name(), "room");
  EXPECT_EQ(session.local_participant().identity(), "alice");
  EXPECT_EQ(session.local_participant().name(), "Alice");
  EXPECT_EQ(session.connection_state(), ConnectionState::Connected);
  // The comparison depends on order: the bot was there first, so it comes before alice.
  EXPECT_EQ(server.participants("room"), (std::vector<std::string>{"bot", "alice"}));
}

TEST_F(SessionTest, ReportsTheRoomsChanges) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Connected>());

  server.set_room_metadata("room", "{\"locked\":true}");
  const auto metadata = events.wait_for<event::RoomMetadataChanged>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->metadata, "{\"locked\":true}");
  // Read straight after the event, with no further wait, so the session's own copy has to be up to
  // date by the time the event is delivered.
  EXPECT_EQ(connection->session.metadata(), "{\"locked\":true}");

  // Unlike the bot of the previous test, carol arrives after the join, so she is reported by an
  // event of her own and her camera by another.
  server.add_bot("room", {.identity = "carol", .camera = true});
  const auto joined = events.wait_for<event::ParticipantConnected>();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->participant.identity(), "carol");
  const auto published = events.wait_for<event::TrackPublished>();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->participant.identity(), "carol");
  EXPECT_EQ(published->publication.source(), TrackSource::Camera);

  ASSERT_TRUE(server.set_participant_metadata("room", "carol", "{\"hand\":1}"));
  const auto changed = events.wait_for<event::ParticipantMetadataChanged>();
  ASSERT_TRUE(changed);
  EXPECT_EQ(identity_of(changed->participant), "carol");
  EXPECT_EQ(changed->metadata, "{\"hand\":1}");

  ASSERT_TRUE(server.set_track_muted("room", "carol", ::livekit::CAMERA, true));
  const auto muted = events.wait_for<event::TrackMuted>();
  ASSERT_TRUE(muted);
  // The event must name the same publication that was announced earlier. The next check goes
  // through the handle kept from that earlier event, so a handle has to show the current mute
  // state and not a snapshot from when it was made.
  EXPECT_EQ(sid_of(muted->publication), published->publication.sid());
  EXPECT_TRUE(published->publication.muted());

  // Given quietest first, to show that the event lists the loudest first: carol at 0.4 and alice
  // at 0.8 come out as alice, carol. Alice is this session's own user, so her entry must hold a
  // LocalParticipant.
  server.set_speakers("room", {{"carol", 0.4f}, {"alice", 0.8f}});
  const auto speakers = events.wait_for<event::ActiveSpeakersChanged>();
  ASSERT_TRUE(speakers);
  ASSERT_EQ(speakers->speakers.size(), 2u);
  EXPECT_EQ(identity_of(speakers->speakers[0]), "alice");
  EXPECT_TRUE(std::holds_alternative<LocalParticipant>(speakers->speakers[0]));
  EXPECT_EQ(identity_of(speakers->speakers[1]), "carol");

  ASSERT_TRUE(server.remove_participant("room", "carol"));
  const auto left = events.wait_for<event::ParticipantDisconnected>();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->participant.identity(), "carol");
  // Carol still had her camera published when she was removed, so her going has to report the
  // track as unpublished too.
  EXPECT_TRUE(events.wait_for<event::TrackUnpublished>());
  EXPECT_TRUE(connection->session.remote_participants().empty());
}

TEST_F(SessionTest, SubscriptionsQualitiesAndPingsReachTheServer) {
  server.add_bot("room", {.identity = "bot", .camera = true});
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  // The bot joined before alice, so it is read from the session directly without waiting for an
  // event; at() throws and fails the test if the participant or its track is absent.
  const auto publication = connection->session.remote_participants().at(0).track_publications().at(0);
  publication.set_subscribed(false);
  publication.set_video_quality(VideoQuality::Medium);
  // Both requests are waited for because they reach the server at their own time: the setting
  // follows from the call above, while the ping comes from the session's timer without any call
  // from the test.
  ASSERT_TRUE(server.wait_for(
      [&](const kest::test::Records& records) {
        return sent(records, "alice", ::livekit::SignalRequest::kTrackSetting) &&
               sent(records, "alice", ::livekit::SignalRequest::kPingReq);
      },
      10s));
  // A copy of the list, so the iterators found below stay valid while the session goes on pinging
  // and the server goes on recording.
  const auto requests = server.records().at("alice").requests;
  const auto subscription =
      std::ranges::find(requests, ::livekit::SignalRequest::kSubscription, &::livekit::SignalRequest::message_case);
  // The wait above did not ask for a subscription request, so its presence is checked before the
  // iterator is dereferenced. The track setting needs no such check, as the wait ended only once
  // one was recorded.
  ASSERT_NE(subscription, requests.end());
  EXPECT_FALSE(subscription->subscription().subscribe());
  EXPECT_EQ(subscription->subscription().track_sids(0), publication.sid());
  const auto setting =
      std::ranges::find(requests, ::livekit::SignalRequest::kTrackSetting, &::livekit::SignalRequest::message_case);
  EXPECT_EQ(setting->track_setting().quality(), ::livekit::MEDIUM);
  EXPECT_EQ(setting->track_setting().track_sids(0), publication.sid());
}

TEST_F(SessionTest, TheServersLeaveEndsTheSessionWithItsReason) {
  // Each reason is passed through a whole session of its own, since a leave ends the session that
  // receives it.
  const ::livekit::DisconnectReason reasons[] = {::livekit::DUPLICATE_IDENTITY, ::livekit::PARTICIPANT_REMOVED,
                                                 ::livekit::ROOM_DELETED, ::livekit::ROOM_CLOSED,
                                                 ::livekit::SERVER_SHUTDOWN};
  for (const auto reason : reasons) {
    // All rounds share one server and one room, so the reason's number goes into the identity to
    // keep a round from meeting the participant of the one before.
    const std::string identity = "user-" + std::to_string(reason);
    auto connection = connect_within(server.url(), server.token("room", identity));
    ASSERT_TRUE(connection) << reason;
    EventLog events(connection->events);
    ASSERT_TRUE(events.wait_for<event::Connected>());
    ASSERT_TRUE(server.send_leave("room", identity, reason));
    const auto ended = events.wait_for<event::Disconnected>();
    ASSERT_TRUE(ended) << reason;
    EXPECT_EQ(ended->reason, static_cast<int>(reason));
    // Disconnected must be followed by the end of the event stream, so that a reader looping over
    // the events finishes.
    EXPECT_TRUE(events.ended_within(5s)) << reason;
    EXPECT_EQ(connection->session.connection_state(), ConnectionState::Disconnected);
  }
}

TEST_F(SessionTest, ADroppedConnectionResumes) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Connected>());
  // Kept to tell a resume from a rejoin: a resume keeps the participant's sid, a full join gives a
  // new one.
  const std::string sid = connection->session.local_participant().sid();

  ASSERT_TRUE(server.close_abruptly("room", "alice"));
  ASSERT_TRUE(events.wait_for<event::Reconnecting>());
  ASSERT_TRUE(events.wait_for<event::Reconnected>());
  EXPECT_EQ(connection->session.local_participant().sid(), sid);
  EXPECT_EQ(connection->session.connection_state(), ConnectionState::Connected);

  // The resumed connection carries the room's news.
  server.set_room_metadata("room", "after");
  const auto metadata = events.wait_for<event::RoomMetadataChanged>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->metadata, "after");
  // Searches the whole log: a drop that was recovered from must show up as Reconnecting and
  // Reconnected, never as Disconnected.
  EXPECT_FALSE(events.index_of<event::Disconnected>());
}

TEST_F(SessionTest, TheServerCanAskToResumeOrToRejoin) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Connected>());
  const std::string sid = connection->session.local_participant().sid();

  // Both leaves carry the same reason and differ only in their action, so it is the action that
  // must decide between resuming, here, and joining anew, below.
  ASSERT_TRUE(server.send_leave("room", "alice", ::livekit::MIGRATION, ::livekit::LeaveRequest::RESUME));
  ASSERT_TRUE(events.wait_for<event::Reconnected>());
  EXPECT_EQ(connection->session.local_participant().sid(), sid);

  // The log already holds the Reconnected of the resume. Waiting from this mark keeps that one
  // from satisfying the second wait before the rejoin has happened.
  const std::size_t mark = events.size();
  ASSERT_TRUE(server.send_leave("room", "alice", ::livekit::MIGRATION, ::livekit::LeaveRequest::RECONNECT));
  ASSERT_TRUE(events.wait_for<event::Reconnected>(20s, mark));
  EXPECT_NE(connection->session.local_participant().sid(), sid);  // a new participant after a full join
  // The old participant must have made way for the new one: one alice, not two.
  EXPECT_EQ(server.participants("room"), (std::vector<std::string>{"alice"}));
  EXPECT_FALSE(events.index_of<event::Disconnected>());
}

TEST_F(SessionTest, ClosingLeavesTheRoom) {
  auto connection = connect_within(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(test::await_within(connection->session.close(), 10s));
  const auto ended = events.wait_for<event::Disconnected>();
  ASSERT_TRUE(ended);
  // No leave was sent by the server in this test, so the reason has to come from the session's own
  // close.
  EXPECT_EQ(ended->reason, disconnect_reason::client_initiated);
  EXPECT_TRUE(events.ended_within(5s));
  EXPECT_TRUE(server.wait_for_participants("room", 0, 10s));
  // An empty room alone could also follow from a lost connection; the recorded request shows that
  // the server was told.
  EXPECT_TRUE(sent(server.records(), "alice", ::livekit::SignalRequest::kLeave));
  // A second close does nothing.
  EXPECT_TRUE(test::await_within(connection->session.close(), 10s));
}

TEST_F(SessionTest, ReleasingTheSessionLeavesTheRoom) {
  {
    // Nothing calls close() here. The connection goes out of scope at the closing brace, and that
    // alone has to take alice out of the room.
    auto connection = connect_within(server.url(), server.token("room", "alice"));
    ASSERT_TRUE(connection);
    // Without this wait the check for an empty room could pass before alice had ever been counted
    // in it.
    ASSERT_TRUE(server.wait_for_participants("room", 1, 10s));
  }
  EXPECT_TRUE(server.wait_for_participants("room", 0, 10s));
}

TEST_F(SessionTest, ARefusedTokenIsNotRetriedAndSaysWhy) {
  kest::test::AccessGrant grant{.identity = "alice", .room = "room"};
  // A negative lifetime makes a token that ran out an hour ago.
  const auto expired = server.token(grant, -1h);
  auto result = test::await_within(connect(server.url(), expired), 30s);
  // Two results are nested: the outer one says whether connect finished within 30 s, the inner one
  // whether it joined. Finishing with an error is what is wanted, so the outer must hold and the
  // inner must not.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Error::Kind::Refused);
  EXPECT_TRUE(result->error().display_text().starts_with("the media server refused the access token: HTTP 401"))
      << result->error().display_text();
  EXPECT_TRUE(server.participants("room").empty());
}

TEST_F(SessionTest, TheTokenIsNeverLogged) {
  // Taken before connecting, so that the records cover the whole life of the session, from the
  // first request to the close.
  auto& log = rtc::test::LogCapture::fresh();
  const std::string token = server.token("room", "alice");
  auto connection = connect_within(server.url(), token);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(test::await_within(connection->session.close(), 10s));
  bool named_address = false;
  for (const auto& record : log.records()) {
    // Looks for what follows the token's last dot, which in a JWT is the signature: for "h.p.s"
    // that is "s". This finds the whole token as well as a logged tail of it.
    EXPECT_EQ(record.message.find(token.substr(token.rfind('.') + 1)), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("access_token"), std::string::npos) << record.message;
    named_address = named_address || record.message.find(server.url() + "/rtc") != std::string::npos;
  }
  // Guards against an empty pass: if nothing had been captured, the loop would have found no token
  // either. The address without its query must have been logged at least once.
  EXPECT_TRUE(named_address);
}

}  // namespace
}  // namespace kest::livekit
