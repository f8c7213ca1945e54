// The typed peer connection end to end: SDP operations and their outcomes,
// data channels both ways, refusals with the engine's texts, and waits that
// end when the connection goes away.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <span>
#include <string_view>

#include "loopback_pair.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/sdp_completion.hpp"

namespace kest::rtc::testing {
namespace {

using Outcome = std::expected<void, RtcError>;

// One SDP operation on a fresh pair whose connections have negotiated nothing.
struct SdpCase {
  // Doubles as the failure text and, with each non-alphanumeric character turned into an
  // underscore, as the test name suffix. Two names must still differ after that change, because
  // GoogleTest refuses duplicate names within a suite.
  const char* name;
  // The connections are passed by value, so a coroutine keeps them in its own frame for as long as
  // the operation is suspended.
  std::function<asio::awaitable<Outcome>(PeerConnection a, PeerConnection b)> operation;
  std::optional<RtcError> error;  // none: success
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const SdpCase& c, std::ostream* os) { *os << c.name; }

// Both parameters are by value on purpose: an awaitable runs nothing until it is awaited, and by
// then the lambda that called this has returned, so references to its locals would dangle. An
// error from the offer is passed on and the check is skipped.
asio::awaitable<Outcome> offer_then(PeerConnection pc, std::function<Outcome(SessionDescription&)> check) {
  auto offer = co_await pc.create_offer({});
  if (!offer) co_return std::unexpected(offer.error());
  co_return check(*offer);
}

std::vector<SdpCase> sdp_cases() {
  return {
      {"an offer is made as an offer",
       [](PeerConnection a, PeerConnection) {
         return offer_then(a, [](SessionDescription& offer) -> Outcome {
           // The version line opens every session description, so its presence shows that the text
           // was really written out.
           if (offer.sdp_type() != SdpType::Offer || !offer.to_string().starts_with("v=0"))
             return std::unexpected(RtcError{RtcErrorType::Internal, "not an offer: " + offer.to_string()});
           return {};
         });
       },
       std::nullopt},
      {"an offer set locally and remotely",
       [](PeerConnection a, PeerConnection b) -> asio::awaitable<Outcome> {
         auto offer = co_await a.create_offer({});
         if (!offer) co_return std::unexpected(offer.error());
         // Setting the local description consumes the offer, so the copy for the other side has to
         // be made before the move.
         auto copy = offer->clone();
         // On failure the inner outcome is returned as it stands, so the test reports the engine's
         // error and the remote side is never tried.
         if (auto done = co_await a.set_local_description(std::move(*offer)); !done) co_return done;
         co_return co_await b.set_remote_description(std::move(copy));
       },
       std::nullopt},
      {"an offer that restarts ICE carries new credentials",
       [](PeerConnection a, PeerConnection) -> asio::awaitable<Outcome> {
         // Cuts out the whole attribute up to the carriage return, prefix included, which is
         // enough for comparing offers. Gives an empty string when the text has no such attribute.
         auto ufrag = [](const SessionDescription& d) {
           auto text = d.to_string();
           auto at = text.find("a=ice-ufrag:");
           return at == std::string::npos ? std::string() : text.substr(at, text.find('\r', at) - at);
         };
         // A section to carry the credentials.
         if (auto channel = a.create_data_channel("probe", {}); !channel) co_return std::unexpected(channel.error());
         auto first = co_await a.create_offer({});
         if (!first) co_return std::unexpected(first.error());
         // Taken now because the next line moves the offer away.
         const std::string before = ufrag(*first);
         if (auto done = co_await a.set_local_description(std::move(*first)); !done) co_return done;
         auto again = co_await a.create_offer({});
         // Both later offers follow the same applied description. They differ only in the restart
         // flag, so a change of credentials can be put down to that flag.
         auto restart = co_await a.create_offer({.ice_restart = true});
         // Reports the plain offer's error first; the restart's error is used only when the plain
         // offer succeeded.
         if (!again || !restart) co_return std::unexpected(again ? restart.error() : again.error());
         // The plain offer must repeat the credentials and the restart must change them. The empty
         // check matters when the first two offers lack the attribute and only the restart has it:
         // the two comparisons alone would accept that.
         if (before.empty() || ufrag(*again) != before || ufrag(*restart) == before)
           co_return std::unexpected(RtcError{RtcErrorType::Internal, "credentials before, kept, renewed: " + before +
                                                                          ", " + ufrag(*again) + ", " + ufrag(*restart)});
         co_return Outcome();
       },
       std::nullopt},
      {"a rollback is refused",
       [](PeerConnection a, PeerConnection) -> asio::awaitable<Outcome> {
         // The parse has to succeed, since the refusal under test comes from setting the
         // description. A parse failure would return a different text and so fail the case.
         auto rollback = SessionDescription::parse("", SdpType::Rollback);
         if (!rollback) co_return std::unexpected(RtcError{RtcErrorType::Internal, to_string(rollback.error())});
         co_return co_await a.set_local_description(std::move(*rollback));
       },
       RtcError{RtcErrorType::Internal, "Rollback is not supported by this engine"}},
      {"a candidate before any remote description",
       [](PeerConnection a, PeerConnection) -> asio::awaitable<Outcome> {
         // Well formed, so the only thing left to refuse is the missing remote description.
         auto candidate = IceCandidate::parse("0", 0, "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host");
         if (!candidate) co_return std::unexpected(RtcError{RtcErrorType::Internal, to_string(candidate.error())});
         co_return co_await a.add_ice_candidate(std::move(*candidate));
       },
       RtcError{RtcErrorType::InvalidState, "The remote description was null"}},
      {"an offer on a closed connection",
       [](PeerConnection a, PeerConnection) -> asio::awaitable<Outcome> {
         a.close();
         auto offer = co_await a.create_offer({});
         if (!offer) co_return std::unexpected(offer.error());
         // Reached only if the closed connection still makes an offer; the test then fails because
         // the table expects an error.
         co_return Outcome();
       },
       RtcError{RtcErrorType::InvalidState, "The peer connection is closed"}},
  };
}

// Uses WithParamInterface rather than TestWithParam because LoopbackPair already brings in the
// GoogleTest base class, and a second one would make it ambiguous.
class SdpOperations : public LoopbackPair, public ::testing::WithParamInterface<SdpCase> {};

// Two layers are unpacked here: the outer result says whether the coroutine finished at all, the
// inner one whether the operation succeeded. Both are checked, so a hang is told apart from a
// refusal.
TEST_P(SdpOperations, CompleteWithTheEnginesOutcome) {
  ASSERT_TRUE(a && b);
  auto outcome = executor.run(GetParam().operation(a->pc, b->pc));
  ASSERT_TRUE(outcome) << "the operation never completed";
  if (!GetParam().error) {
    EXPECT_TRUE(*outcome) << to_string(outcome->error());
  } else {
    ASSERT_FALSE(*outcome);
    // Compares type and message together, so a change in the engine's wording fails the case too.
    EXPECT_EQ(outcome->error(), *GetParam().error) << to_string(outcome->error());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SdpOperations, ::testing::ValuesIn(sdp_cases()),
                         [](const auto& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "a
                           // rollback is refused" becomes "a_rollback_is_refused".
                           for (char c : std::string_view(info.param.name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// The awaitable is destroyed at the closing brace without being awaited, and the connection must
// look untouched afterwards.
TEST_F(LoopbackPair, OperationsStartOnlyWhenAwaited) {
  ASSERT_TRUE(a && b);
  { auto never_awaited = a->pc.create_offer({}); }
  EXPECT_EQ(a->pc.signaling_state(), SignalingState::Stable);
  EXPECT_FALSE(a->pc.current_local_description());
}

TEST_F(LoopbackPair, NegotiatesAndConnects) {
  ASSERT_TRUE(a && b);
  // Without a channel or media the offer would have no section to build a transport for, and the
  // waits for a connection below could not succeed.
  ASSERT_TRUE(a->pc.create_data_channel("probe", {}));
  EXPECT_FALSE(b->pc.current_remote_description());
  // An empty optional means that the whole exchange succeeded; otherwise it holds what went wrong,
  // which the assertion prints.
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  EXPECT_TRUE(a->wait_connected());
  EXPECT_TRUE(b->wait_connected());
  EXPECT_EQ(a->pc.signaling_state(), SignalingState::Stable);
  auto remote = b->pc.current_remote_description();
  ASSERT_TRUE(remote);
  // The first argument of negotiate makes the offer, so b holds an offer as its remote description
  // and a holds the answer.
  EXPECT_EQ(remote->sdp_type(), SdpType::Offer);
  EXPECT_EQ(a->pc.current_remote_description()->sdp_type(), SdpType::Answer);
}

// Received messages and states of one channel.
struct Inbox {
  // The handlers write the other fields inside update, and the tests look at them in wait_for
  // predicates. A new field should take the same route.
  Waiter waiter;
  // Each entry pairs the received bytes with the binary flag, in order of arrival.
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> messages;
  // Empty until the first change is reported, then the latest state only. A wait for Open
  // therefore misses it once a later state has been written.
  std::optional<DataChannelState> state;

  // The handlers capture this, so the inbox must stay in place and outlive their use.
  void listen(const DataChannel& channel) {
    channel.on_message([this](const DataBuffer& buffer) {
      // The buffer is handed in by reference for the call, so its bytes are copied into the list.
      waiter.update([&] { messages.emplace_back(std::vector(buffer.data.begin(), buffer.data.end()), buffer.binary); });
    });
    channel.on_state_change([this](DataChannelState s) { waiter.update([&] { state = s; }); });
  }
};

// Gives a view without copying, so the text must live as long as the span is used. String literals
// always do.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(LoopbackPair, DataChannelsCarryMessagesBothWays) {
  ASSERT_TRUE(a && b);
  Inbox at_a;
  Inbox at_b;
  Waiter opened;
  std::optional<DataChannel> remote;
  // Set before negotiation, since the channel may be announced as soon as the two sides connect.
  b->pc.on_data_channel([&](DataChannel channel) {
    // The inbox listens before the channel is published to the test, so handlers are in place
    // before the test can send anything.
    at_b.listen(channel);
    opened.update([&] { remote = channel; });
  });
  auto local = a->pc.create_data_channel("chat", {.ordered = true, .protocol = "kest"});
  ASSERT_TRUE(local) << to_string(local.error());
  at_a.listen(*local);
  EXPECT_EQ(local->label(), "chat");

  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  ASSERT_TRUE(at_a.waiter.wait_for([&] { return at_a.state == DataChannelState::Open; }));
  ASSERT_TRUE(opened.wait_for([&] { return remote.has_value(); }));
  // Asks the channel itself rather than at_b.state, so the wait also ends if the channel was
  // already open when the inbox began to listen.
  ASSERT_TRUE(at_b.waiter.wait_for([&] { return remote->state() == DataChannelState::Open; }));
  EXPECT_EQ(remote->label(), "chat");
  // Both ends name the same stream, so the ids must agree. They are compared only after opening,
  // when the id is settled.
  EXPECT_EQ(remote->id(), local->id());
  EXPECT_EQ(to_string(*remote), "DataChannel { id: " + std::to_string(local->id()) + R"(, label: "chat", state: Open })");

  ASSERT_TRUE(local->send(bytes("hello"), false));
  // The values 0 and 255 would be damaged if the payload were treated as a C string or as UTF-8
  // text.
  const std::vector<std::uint8_t> binary = {0, 1, 2, 255};
  ASSERT_TRUE(remote->send(binary, true));

  ASSERT_TRUE(at_b.waiter.wait_for([&] { return at_b.messages.size() == 1; }));
  EXPECT_EQ(at_b.messages[0], std::pair(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}, false));
  ASSERT_TRUE(at_a.waiter.wait_for([&] { return at_a.messages.size() == 1; }));
  EXPECT_EQ(at_a.messages[0], std::pair(binary, true));

  local->close();
  // Closing takes time to finish, so the late message is sent only once Closed has been reported.
  ASSERT_TRUE(at_a.waiter.wait_for([&] { return at_a.state == DataChannelState::Closed; }));
  EXPECT_EQ(local->send(bytes("late"), false),
            std::unexpected(RtcError{RtcErrorType::Internal, "the data channel refused the message"}));
}

TEST_F(LoopbackPair, ClearedHandlersGetNothing) {
  ASSERT_TRUE(a && b);
  Waiter seen;
  int offered = 0;
  b->pc.on_data_channel([&](DataChannel) { seen.update([&] { ++offered; }); });
  // An empty function replaces the handler set just before, so the counter must stay at zero
  // although a channel is announced to b.
  b->pc.on_data_channel({});
  ASSERT_TRUE(a->pc.create_data_channel("chat", {}));
  ASSERT_EQ(negotiate(*a, *b), std::nullopt);
  ASSERT_TRUE(b->wait_connected());
  // Changes nothing, but passes through the same waiter as the handler would before the counter is
  // read.
  seen.update([] {});
  EXPECT_EQ(offered, 0);
}

TEST_F(LoopbackPair, RefusalsCarryTheEnginesTexts) {
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pc.set_configuration({.ice_servers = {{.urls = {"http://127.0.0.1"}}}}),
            std::unexpected(RtcError{RtcErrorType::Internal, "Invalid ICE server address http://127.0.0.1"}));
  EXPECT_EQ(a->pc.create_data_channel("x", {.max_retransmit_time = 10, .max_retransmits = 1}).error(),
            (RtcError{RtcErrorType::Internal, "max_retransmits and max_retransmit_time cannot both be set"}));
  // The id -1 lies just below the accepted range, so this tests the lower bound.
  EXPECT_EQ(a->pc.create_data_channel("x", {.negotiated = true, .id = -1}).error(),
            (RtcError{RtcErrorType::Internal, "A negotiated data channel needs an id from 0 to 65534"}));
  a->pc.close();
  EXPECT_EQ(a->pc.create_data_channel("x", {}).error(),
            (RtcError{RtcErrorType::InvalidState, "The peer connection is closed"}));
}

TEST(SessionDescriptionText, MalformedTextsGiveTheParsersLine) {
  // The second line lacks the type=value form that SDP requires, which gives the parser a line to
  // report.
  auto description = SessionDescription::parse("v=0\r\nthis is not sdp\r\n", SdpType::Offer);
  ASSERT_FALSE(description);
  EXPECT_FALSE(description.error().line.empty());
  EXPECT_TRUE(to_string(description.error()).starts_with("Failed to parse sdp: "));
  auto candidate = IceCandidate::parse("0", 0, "candidate:not a candidate");
  ASSERT_FALSE(candidate);
  EXPECT_TRUE(to_string(candidate.error()).starts_with("Failed to parse sdp: "));
  // The match is exact: the capitalised name of the enumerator is not accepted as text.
  EXPECT_EQ(sdp_type_from_string("Offer"), std::unexpected(std::string("invalid SdpType")));
}

// A context handed back without a result ends the wait with the operation's
// cancellation, whichever operation it is.
TEST(SdpCompletionContext, ReleasedWithoutAResultEndsTheWait) {
  Executor executor;
  auto outcome = executor.run([]() -> asio::awaitable<std::expected<void, RtcError>> {
    // Room for one entry lets a completion deliver before anyone is receiving, which matters here
    // because the context is gone before the receive starts.
    auto channel = std::make_shared<ResultChannel<std::expected<void, RtcError>>>(co_await asio::this_coro::executor, 1);
    { SdpCompletion<std::expected<void, RtcError>> dropped(channel); }
    // With as_tuple the error arrives as a value instead of an exception, so the coroutine can go
    // on and test for a result.
    auto [error, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (result) co_return *result;
    // This text belongs to the test and marks the path on which no result came.
    co_return std::unexpected(RtcError{RtcErrorType::Internal, "closed"});
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::unexpected(RtcError{RtcErrorType::Internal, "closed"}));
}

// The engine drops the operations of a connection that is gone; the waiting
// task wakes (with the cancellation, or the result when the engine was first).
TEST(DroppedConnection, EndsEveryWait) {
  auto factory = loopback_factory();
  Executor executor;
  auto created = factory.create_peer_connection({});
  ASSERT_TRUE(created);
  // Held in an optional so that reset can drop the handle while the operations are still waiting.
  std::optional<PeerConnection> pc(std::move(*created));
  std::vector<std::future<std::expected<SessionDescription, RtcError>>> waits;
  asio::io_context local;
  // Spawning only queues the coroutines; they begin to run in the poll below.
  for (int i = 0; i < 3; ++i) waits.push_back(asio::co_spawn(local, pc->create_offer({}), asio::use_future));
  local.poll();  // every operation is now with the engine
  pc.reset();
  for (auto& wait : waits) {
    // At most 200 turns of 100 ms, so a wait that never ends fails after about 20 seconds instead
    // of hanging the run.
    for (int turn = 0; turn < 200 && wait.wait_for(0s) != std::future_status::ready; ++turn) {
      // A context that ran out of work stays stopped, and run_for would return at once without
      // this.
      local.restart();
      local.run_for(100ms);
    }
    // Must come before get, which would block for good on an unfinished future, as no other thread
    // runs this context.
    ASSERT_EQ(wait.wait_for(0s), std::future_status::ready);
    auto outcome = wait.get();
    if (!outcome) {
      EXPECT_EQ(outcome.error(), (RtcError{RtcErrorType::Internal, "create_offer cancelled"}));
    }
  }
}

}  // namespace
}  // namespace kest::rtc::testing
