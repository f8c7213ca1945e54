// A session against a scripted signal server: servers that never answer,
// go quiet, send bad frames, or refresh the token.

#include <gtest/gtest.h>

#include <string>

#include "livekit/scripted_signal_server.hpp"
#include "livekit/session_fixture.hpp"
#include "rtc/log_capture.hpp"

namespace kest::livekit {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::ScriptedFrame;
using test::ScriptedSignalServer;

// The delays bound the reconnecting: a lost session gets one attempt per entry, the first at once,
// so four attempts here.
ConnectOptions quick(std::chrono::milliseconds join_timeout) {
  ConnectOptions options;
  options.timeouts.join = join_timeout;
  options.timeouts.close = 500ms;
  options.timeouts.media = 0ms;  // these servers make no peer connections
  options.reconnect_delays = {0ms, 100ms, 200ms, 300ms};
  return options;
}

TEST(SessionEdges, AServerThatNeverAnswersTheJoinFailsWithinTheAttempts) {
  // The upgrade succeeds and nothing follows, so it is the wait for the join that runs out, not
  // the connecting.
  ScriptedSignalServer server([](std::size_t) { return std::vector<ScriptedFrame>{}; });
  const auto started = std::chrono::steady_clock::now();
  auto result = test::await_within(connect(server.url(), "token", quick(300ms)), 20s);
  // Two layers: the outer optional is empty when the test's own 20 s ran out, the inner result
  // holds the error of connect().
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Error::Kind::Timeout);
  EXPECT_EQ(result->error().display_text(), "the media server did not answer in time: no join answer within 0.3 s");
  EXPECT_EQ(server.connections().size(), 3u);  // the three join attempts
  // Three attempts of 300 ms take about 0.9 s, which leaves ample room for pauses between them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SessionEdges, AnUnreachableServerSaysSo) {
  std::string url;
  {
    // The port was really in use a moment ago, and leaving the scope closes its listener, so the
    // address is well formed but nobody accepts there.
    ScriptedSignalServer gone([](std::size_t) { return std::vector<ScriptedFrame>{}; });
    url = gone.url();
  }
  auto result = test::await_within(connect(url, "token", quick(300ms)), 20s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Error::Kind::Unreachable);
  // Only the text up to the bracket is compared; what follows it is left open.
  EXPECT_TRUE(result->error().display_text().starts_with("no connection to the media server: " + url + "/rtc ("))
      << result->error().display_text();
}

TEST(SessionEdges, BadFramesBeforeTheJoinAreSkipped) {
  ::livekit::SignalResponse unknown_kind;
  // Field 99 is stored as an unknown field, so the frame parses but none of the known message
  // kinds is set.
  unknown_kind.GetReflection()->MutableUnknownFields(&unknown_kind)->AddVarint(99, 1);
  // The script runs on the server's thread and refers to `unknown_kind`, which is declared first
  // and so outlives the server: destruction goes in reverse order and joins that thread.
  ScriptedSignalServer server([&](std::size_t) {
    return std::vector<ScriptedFrame>{
        {std::string("\xff\xff\xff", 3)},
        {"{\"join\":{}}", false},
        ScriptedFrame::of(unknown_kind),
        {std::string(70 * 1024, '\x0a')},
        ScriptedFrame::of(test::scripted_join("alice")),
    };
  });
  // Four frames that are no join come before the real one: broken bytes, a text frame, an unknown
  // kind, and 71,680 bytes, more than a 16-bit WebSocket length can hold. Connecting at all shows
  // that none of them ended the attempt.
  auto connection = test::connect_within(server.url(), "token", quick(2s));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->session.local_participant().identity(), "alice");
}

TEST(SessionEdges, AFloodOfBadFramesIsLoggedAsACountNotLineByLine) {
  auto& log = rtc::test::LogCapture::fresh();
  constexpr int bad = 2000;
  ::livekit::SignalResponse room_update;
  // Sent last as a marker: frames on one connection arrive in order, so its event means the client
  // has got past all the bad ones.
  room_update.mutable_room_update()->mutable_room()->set_metadata("after the flood");
  ScriptedSignalServer server([&](std::size_t) {
    std::vector<ScriptedFrame> frames{ScriptedFrame::of(test::scripted_join("alice"))};
    // Odd turns send a text frame and even turns unreadable binary, 1000 of each, so both kinds
    // must go into the same count.
    for (int i = 0; i < bad; ++i) frames.push_back(i % 2 ? ScriptedFrame{"x", false} : ScriptedFrame{"\xff\xff"});
    frames.push_back(ScriptedFrame::of(room_update));
    return frames;
  });
  auto connection = test::connect_within(server.url(), "token", quick(2s));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::RoomMetadataChanged>(10s));
  ASSERT_TRUE(test::await_within(connection->session.close(), 10s));

  int lines = 0;
  int counted = 0;
  for (const auto& record : log.records()) {
    if (record.target != "kest::livekit::signal" || record.level != kest::log::Level::Warn) continue;
    ++lines;
    const auto more = record.message.find(" more unreadable signal frames ignored");
    // A summary line starts with its number, which stoi reads; any other warning stands for one
    // frame. One single line and "1999 more unreadable signal frames ignored" would give 2 lines
    // and a count of 2000. An unrelated warning from this target would upset the sum.
    counted += more == std::string::npos ? 1 : std::stoi(record.message.substr(0, more));
  }
  EXPECT_LE(lines, 4);
  EXPECT_EQ(counted, bad);  // every frame is still accounted for
}

TEST(SessionEdges, TheJoinMustComeFirst) {
  ::livekit::SignalResponse update;
  // Touching the field selects this message kind even though it stays empty. The frame is thus
  // readable and known, merely out of turn, and must fail the join where an unreadable one is
  // skipped.
  update.mutable_update();
  ScriptedSignalServer server([&](std::size_t) { return std::vector<ScriptedFrame>{ScriptedFrame::of(update)}; });
  auto result = test::await_within(connect(server.url(), "token", quick(2s)), 20s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Error::Kind::Protocol);
}

TEST(SessionEdges, AQuietServerIsLeftAfterItsPingTimeout) {
  // The first connection joins with a 1 s ping interval and a 2 s timeout
  // and never answers a ping; later connections get nothing at all.
  ScriptedSignalServer server([](std::size_t index) {
    // Index 0 is the join; the indexes after it are the reconnect attempts, which get an upgrade
    // and then silence.
    if (index == 0) return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice", 1, 2))};
    return std::vector<ScriptedFrame>{};
  });
  auto connection = test::connect_within(server.url(), "token", quick(300ms));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  // The 2 s ping timeout has to run out first, so the 10 s is only an upper bound.
  ASSERT_TRUE(events.wait_for<event::Reconnecting>(10s));
  const auto ended = events.wait_for<event::Disconnected>(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, disconnect_reason::signal_close);
  // Disconnected must also be the end: the stream closes after it, so a reader looping over the
  // events finishes.
  EXPECT_TRUE(events.ended_within(2s));
  const auto connections = server.connections();
  // The join, then one attempt per delay: resumes, since a server that does
  // not answer may still hold the session.
  ASSERT_EQ(connections.size(), 5u);
  // The client did ask before giving up, so the silence was a missing answer and not a connection
  // that was merely idle.
  EXPECT_TRUE(std::ranges::any_of(connections[0].requests, [](const auto& r) { return r.has_ping_req(); }));
  for (std::size_t i = 1; i < connections.size(); ++i) {
    // at() throws on a missing key, which fails the test too. The sid is the one scripted_join
    // made from the identity.
    EXPECT_EQ(connections[i].query.at("reconnect"), "1") << i;
    EXPECT_EQ(connections[i].query.at("sid"), "PA_alice") << i;
  }
}

TEST(SessionEdges, ResumesGiveWayToFullRejoinsOnceTheServerNoLongerTakesTheSession) {
  // The join; a resume the server does not answer; a resume it refuses with
  // a leave; then joins it does not answer.
  ::livekit::SignalResponse leave;
  // This leave turns down the resume without ending the session: attempts go on afterwards, as
  // full joins.
  leave.mutable_leave()->set_reason(::livekit::STATE_MISMATCH);
  ScriptedSignalServer server([&](std::size_t index) {
    if (index == 0) return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice", 1, 2))};
    if (index == 2) return std::vector<ScriptedFrame>{ScriptedFrame::of(leave)};
    return std::vector<ScriptedFrame>{};
  });
  auto options = quick(300ms);
  // Four delays give four attempts after the join, five connections in all. They add up to 0 + 200
  // + 400 + 800 = 1400 ms, the least time checked below.
  options.reconnect_delays = {0ms, 200ms, 400ms, 800ms};
  auto connection = test::connect_within(server.url(), "token", options);
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Reconnecting>(10s));
  const auto lost = std::chrono::steady_clock::now();
  const auto ended = events.wait_for<event::Disconnected>(20s);
  ASSERT_TRUE(ended);
  // The reason is that of the lost signal connection, even though the server sent a leave along
  // the way.
  EXPECT_EQ(ended->reason, disconnect_reason::signal_close);
  // Every delay was waited.
  EXPECT_GE(std::chrono::steady_clock::now() - lost, 1400ms);
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 5u);
  // By index: the join, the unanswered resume, the refused resume, then two full joins. The switch
  // comes after the refusal at index 2, not after the mere silence at index 1.
  const std::vector<bool> resumes{false, true, true, false, false};
  for (std::size_t i = 0; i < connections.size(); ++i)
    EXPECT_EQ(connections[i].query.contains("reconnect"), resumes[i]) << i;
}

TEST(SessionEdges, LeavingWhileReconnectingEndsAtOnce) {
  ScriptedSignalServer server([](std::size_t index) {
    if (index == 0) return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice", 1, 2))};
    return std::vector<ScriptedFrame>{};
  });
  auto options = quick(300ms);
  // The second delay is far longer than the test allows, so close() has to cut the reconnecting
  // short rather than sit it out.
  options.reconnect_delays = {0ms, 30s};
  auto connection = test::connect_within(server.url(), "token", options);
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Reconnecting>(10s));
  // Once the second connection is recorded, the client is either waiting for its answer or already
  // in the 30 s pause. Closing must work from both.
  ASSERT_TRUE(server.wait_for([](const auto& c) { return c.size() == 2; }, 5s));  // the first resume
  const auto leaving = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::await_within(connection->session.close(), 5s));
  const auto ended = events.wait_for<event::Disconnected>(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, disconnect_reason::client_initiated);
  EXPECT_LT(std::chrono::steady_clock::now() - leaving, 3s);
  // No further attempt was started after the user left.
  EXPECT_EQ(server.connections().size(), 2u);
}

TEST(SessionEdges, AResumeCarriesTheRefreshedTokenAndTheJoinsQuery) {
  ::livekit::SignalResponse refresh;
  // Goes out right behind the join, so the client holds a newer token than the one it connected
  // with before the connection drops.
  refresh.set_refresh_token("refreshed-token");
  ::livekit::SignalResponse resumed;
  resumed.mutable_reconnect();
  ScriptedSignalServer server([&](std::size_t index) {
    if (index == 0)
      return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice", 1)), ScriptedFrame::of(refresh)};
    // An empty reconnect message is the server's yes to a resume.
    return std::vector<ScriptedFrame>{ScriptedFrame::of(resumed)};
  });
  auto connection = test::connect_within(server.url(), "first-token", quick(2s));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  // A ping, sent a second after the join, shows the refresh was read.
  ASSERT_TRUE(server.wait_for(
      [](const auto& c) {
        return !c.empty() && std::ranges::any_of(c[0].requests, [](const auto& r) { return r.has_ping_req(); });
      },
      5s));
  // A copy, so it can be read while the server's thread goes on adding requests.
  const auto first = server.connections().at(0).query;
  EXPECT_EQ(first.at("access_token"), "first-token");
  EXPECT_EQ(first.at("auto_subscribe"), "1");
  EXPECT_EQ(first.at("adaptive_stream"), "0");
  EXPECT_EQ(first.at("protocol"), "16");
  EXPECT_EQ(first.at("sdk"), "cpp");
  EXPECT_EQ(first.at("os"), "linux");
  EXPECT_FALSE(first.contains("reconnect"));

  server.drop_all();
  ASSERT_TRUE(events.wait_for<event::Reconnected>(10s));
  // Index 1 must exist by now: the server records a connection before it sends the answer that
  // leads to Reconnected.
  const auto second = server.connections().at(1).query;
  EXPECT_EQ(second.at("access_token"), "refreshed-token");
  EXPECT_EQ(second.at("reconnect"), "1");
  EXPECT_EQ(second.at("sid"), "PA_alice");
}

TEST(SessionEdges, AnOfferThatCannotBeAnsweredStartsAFullRejoin) {
  ::livekit::SignalResponse offer;
  offer.mutable_offer()->set_type("offer");
  // The type is right and only the description is malformed, so the failure comes from applying
  // the offer.
  offer.mutable_offer()->set_sdp("v=0\r\nnot a session description\r\n");
  ScriptedSignalServer server([&](std::size_t index) {
    if (index == 0) return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice")), ScriptedFrame::of(offer)};
    // Later joins come without the offer; otherwise the rejoined session would meet the same
    // failure again.
    return std::vector<ScriptedFrame>{ScriptedFrame::of(test::scripted_join("alice"))};
  });
  auto connection = test::connect_within(server.url(), "token", quick(2s));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  ASSERT_TRUE(events.wait_for<event::Reconnected>(10s));
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[1].query.contains("reconnect")) << "resumed instead of joining afresh";
  // The bad offer must not be answered at all on the first connection.
  EXPECT_TRUE(std::ranges::none_of(connections[0].requests, [](const auto& r) { return r.has_answer(); }));
  // Checks the events logged so far: the user sees a reconnect, never an end of the session.
  EXPECT_FALSE(events.index_of<event::Disconnected>());
}

TEST(SessionEdges, AMoveTakesTheNewRoomItsPeopleAndToken) {
  ::livekit::SignalResponse join = test::scripted_join("alice", 1);
  // Bob is in the first room only and Carol in the new one only, so the move must bring one
  // departure and one arrival.
  auto* bob = join.mutable_join()->add_other_participants();
  bob->set_sid("PA_bob");
  bob->set_identity("bob");
  ::livekit::SignalResponse moved;
  auto* move = moved.mutable_room_moved();
  move->mutable_room()->set_name("breakout");
  move->mutable_room()->set_sid("RM_breakout");
  move->set_token("moved-token");
  // The local participant gets a new sid but keeps its identity, which tells a resume with the new
  // sid from one with the old.
  move->mutable_participant()->set_sid("PA_alice_moved");
  move->mutable_participant()->set_identity("alice");
  auto* carol = move->add_other_participants();
  carol->set_sid("PA_carol");
  carol->set_identity("carol");
  ::livekit::SignalResponse resumed;
  resumed.mutable_reconnect();
  ScriptedSignalServer server([&](std::size_t index) {
    if (index == 0) return std::vector<ScriptedFrame>{ScriptedFrame::of(join), ScriptedFrame::of(moved)};
    return std::vector<ScriptedFrame>{ScriptedFrame::of(resumed)};
  });
  auto connection = test::connect_within(server.url(), "first-token", quick(2s));
  ASSERT_TRUE(connection);
  EventLog events(connection->events);
  const auto arrived = events.wait_for<event::ParticipantConnected>();
  ASSERT_TRUE(arrived);
  // wait_for returns the first arrival in the log, so this also shows that no arrival was logged
  // for Bob, who was there at the join.
  EXPECT_EQ(arrived->participant.identity(), "carol");
  const auto left = events.wait_for<event::ParticipantDisconnected>();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->participant.identity(), "bob");
  EXPECT_EQ(connection->session.room_name(), "breakout");
  EXPECT_EQ(connection->session.room_sid(), "RM_breakout");
  EXPECT_EQ(connection->session.local_participant().sid(), "PA_alice_moved");
  // Carol alone is left; a list that was merged instead of replaced would hold two.
  ASSERT_EQ(connection->session.remote_participants().size(), 1u);

  // The session comes back in the new room with the new token.
  server.drop_all();
  ASSERT_TRUE(events.wait_for<event::Reconnected>(10s));
  const auto second = server.connections().at(1).query;
  EXPECT_EQ(second.at("access_token"), "moved-token");
  // A resume with the sid from the join, "PA_alice", would mean that the move changed what the
  // session shows but not what it reconnects with.
  EXPECT_EQ(second.at("sid"), "PA_alice_moved");
}

}  // namespace
}  // namespace kest::livekit
