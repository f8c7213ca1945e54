// The call engine end to end: call::join on the LiveKit client against the
// fake media server.

#include "fake_media_server/fake_media_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "call/joined_call.hpp"

namespace kest::call {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::join_now;
using testing::next_of;
using testing::run;

// Joins rooms on a fake media server and checks what the joiner is told, mostly through the call's
// event channel: the metadata first, later changes to it, and one closing event whose word depends
// on why the call ended. A failed join must come back as a readable error instead of a call. The
// tests use real time, so waits are bounded and the outage test runs for the better part of a
// minute. Each test owns its server, if it needs one, and shares no room with the others.
TEST(CallJoin, TheFirstEventIsTheRoomsMetadata) {
  test::FakeMediaServer server;
  server.set_room_metadata("room", R"({"topic":"Standup","roles":{"alice":"host"}})");
  auto joined = join_now(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(joined) << joined.error();
  // Takes the very next event whatever its kind, so anything queued ahead of the metadata fails
  // the test.
  auto first = joined->events.receive(20s);
  ASSERT_TRUE(first && std::holds_alternative<CallEvent::MetaChanged>(first->value));
  const auto& meta = std::get<CallEvent::MetaChanged>(first->value).meta;
  EXPECT_EQ(meta.topic, "Standup");
  EXPECT_EQ(meta.roles.at("alice"), "host");

  server.set_room_metadata("room", R"({"topic":"Retro"})");
  auto changed = next_of<CallEvent::MetaChanged>(joined->events);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->meta.topic, "Retro");
  run(joined->call->leave());
}

TEST(CallJoin, AClosedPortGivesTheUnreachableText) {
  // A port that was free a moment ago: nothing listens there.
  std::uint16_t port = 0;
  {
    asio::io_context context;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
    // before the join is tried.
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  auto joined = join_now("ws://127.0.0.1:" + std::to_string(port), "token");
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().starts_with("Couldn't reach the meeting's media server (")) << joined.error();
  EXPECT_TRUE(joined.error().ends_with(").")) << joined.error();
  // The text must be longer than the same sentence with empty brackets, so some cause has to stand
  // between them.
  EXPECT_GT(joined.error().size(), std::string("Couldn't reach the meeting's media server ().").size());
}

TEST(CallJoin, EachLeaveReasonEndsTheCallWithItsWord) {
  const std::vector<std::pair<::livekit::DisconnectReason, std::string>> cases{
      {::livekit::DUPLICATE_IDENTITY, "elsewhere"}, {::livekit::PARTICIPANT_REMOVED, "removed"},
      {::livekit::ROOM_DELETED, "ended"},           {::livekit::ROOM_CLOSED, "ended"},
      {::livekit::SERVER_SHUTDOWN, "lost"},         {::livekit::UNKNOWN_REASON, "lost"},
  };
  test::FakeMediaServer server;
  int n = 0;
  for (const auto& [reason, word] : cases) {
    // A fresh identity per case (user1, user2 and so on) keeps a leave meant for one participant
    // from touching an earlier one, since the room and server are shared by the loop.
    const std::string identity = "user" + std::to_string(++n);
    auto joined = join_now(server.url(), server.token("room", identity));
    ASSERT_TRUE(joined) << joined.error();
    ASSERT_TRUE(server.send_leave("room", identity, reason));
    auto ended = next_of<CallEvent::Ended>(joined->events);
    ASSERT_TRUE(ended) << word;
    EXPECT_EQ(ended->reason, word) << static_cast<int>(reason);
  }
}

// A network gone for longer than the LiveKit client's retries (about 45 s):
// the call says it is reconnecting, never that it is back, and ends as lost
// once the retries are spent, not before.
TEST(CallJoin, AnOutageOutlastingTheRetriesEndsTheCallAsLost) {
  test::FakeMediaServer server;
  auto joined = join_now(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_TRUE(server.wait_for_participants("room", 1, 20s));
  const auto started = std::chrono::steady_clock::now();
  // The outage is longer than the 100 s the loop below waits, so the network cannot come back
  // while the test is watching.
  server.outage(120s);
  std::vector<bool> reconnecting;
  std::optional<CallEvent::Ended> ended;
  while (!ended && std::chrono::steady_clock::now() - started < 100s) {
    auto event = joined->events.receive(5s);
    // Five seconds without an event is normal during retries; the loop's own time limit decides
    // when to give up.
    if (!event) continue;
    if (const auto* flag = std::get_if<CallEvent::Reconnecting>(&event->value)) reconnecting.push_back(flag->reconnecting);
    if (const auto* end = std::get_if<CallEvent::Ended>(&event->value)) ended = *end;
  }
  ASSERT_TRUE(ended) << "still reconnecting";
  EXPECT_EQ(ended->reason, "lost");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 40s) << "gave up before the retries were spent";
  // Exactly one true: a repeated notice or a false, meaning the call claims to be back, would make
  // the list differ.
  EXPECT_EQ(reconnecting, std::vector<bool>{true});
}

TEST(CallJoin, LeaveClosesTheSessionAndTheServerSeesTheLeave) {
  test::FakeMediaServer server;
  auto joined = join_now(server.url(), server.token("room", "alice"));
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_TRUE(server.wait_for_participants("room", 1, 20s));
  run(joined->call->leave());
  auto ended = next_of<CallEvent::Ended>(joined->events);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "left");
  EXPECT_TRUE(server.wait_for(
      [](const test::Records& records) {
        auto alice = records.find("alice");
        return alice != records.end() &&
               std::ranges::any_of(alice->second.requests, [](const auto& r) { return r.has_leave(); });
      },
      20s));
  EXPECT_TRUE(server.wait_for_participants("room", 0, 20s));
  // Once the view lets go of the call, its pump is gone and the channel ends.
  std::weak_ptr<Call> call = joined->call;
  // Only the weak pointer is left here, so it expires once whatever else holds the call has let
  // go. That may happen on another thread, hence the polling below.
  joined->call.reset();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!call.expired() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(call.expired());
  // Empties the channel of events still queued before asking whether it is closed.
  while (joined->events.try_receive()) {}
  EXPECT_TRUE(joined->events.closed());
}

}  // namespace
}  // namespace kest::call
