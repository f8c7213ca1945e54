// The server's signalling without peers of our own: tokens, joins, scripted
// events, what it records, and bad input.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_media_server/fake_media_server.hpp"
#include "fake_media_server/server_log.hpp"
#include "fake_media_server/signal_client.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;
using Kind = livekit::SignalResponse::MessageCase;

// The token goes in unescaped, which works for a JWT because base64url text and dots need no
// escaping in a query.
std::string query(const std::string& token) { return "access_token=" + token + "&auto_subscribe=1&protocol=16"; }

// Looks for a substring in the lines the log returns. It takes no server, so a match does not tell
// which server instance wrote the line.
bool logged(std::string_view words) {
  auto lines = media::server_log_lines();
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

TEST(FakeMediaServerTokens, AGoodTokenJoinsTheRoomItNames) {
  FakeMediaServer server;
  // The constructor blocks until the upgrade is accepted or refused, so connected() and status()
  // are settled right after it.
  SignalClient client(server.port(), query(server.token("standup", "alice", "Alice")));
  ASSERT_TRUE(client.connected()) << client.status();
  auto join = client.next(Kind::kJoin);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->join().room().name(), "standup");
  EXPECT_EQ(join->join().participant().identity(), "alice");
  EXPECT_EQ(join->join().participant().name(), "Alice");
  EXPECT_TRUE(join->join().subscriber_primary());
  // next() throws away messages of other kinds, so an offer sent ahead of the join would have been
  // lost in the earlier call and this wait would fail.
  EXPECT_TRUE(client.next(Kind::kOffer)) << "the subscriber offer follows the join";
  EXPECT_EQ(server.participants("standup"), std::vector<std::string>{"alice"});
}

TEST(FakeMediaServerTokens, RefusedTokensGet401AtTheUpgrade) {
  FakeMediaServer server;
  const media::TokenKey right{"devkey", "fake-media-server-secret"};
  const AccessGrant grant{.identity = "alice", .room = "standup"};
  // A copy that differs from the accepted grant in one field, so a refusal can be put down to that
  // field.
  AccessGrant no_join = grant;
  no_join.room_join = false;
  struct Case {
    const char* name;
    std::string token;
  };
  // The first four cases each change one thing about the accepted token: secret, key name,
  // lifetime (a negative one, so already over) or the right to join. The last two are no tokens at
  // all.
  const Case cases[] = {
      {"signed with another secret", media::mint_token({"devkey", "another secret"}, grant)},
      {"issued by another key", media::mint_token({"otherkey", right.api_secret}, grant)},
      {"expired", media::mint_token(right, grant, -60s)},
      {"without the right to join", media::mint_token(right, no_join)},
      {"not a JWT", "not-a-token"},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    SignalClient client(server.port(), query(c.token));
    EXPECT_FALSE(client.connected()) << c.name;
    // The status separates a refusal from a failed connection: if the TCP connect fails, the
    // client returns early and status() stays 0.
    EXPECT_EQ(client.status(), 401) << c.name;
  }
  // The right key makes the same grant acceptable: the cases fail for their reason.
  SignalClient good(server.port(), query(media::mint_token(right, grant)));
  EXPECT_TRUE(good.connected());
  // Asking for a room that nobody joined gives an empty list, not an error.
  EXPECT_TRUE(server.participants("nowhere").empty());
}

// Each scripted call is followed by a wait for the message it causes before the next call is made.
// Several steps arrive as the same kind, kUpdate, so this pairing is what ties an update to its
// cause.
TEST(FakeMediaServerEvents, ScriptedEventsReachTheClientAsTheProtocolSays) {
  FakeMediaServer server;
  SignalClient alice(server.port(), query(server.token("standup", "alice")));
  ASSERT_TRUE(alice.next(Kind::kJoin));

  const auto bot_sid = server.add_bot("standup", {.identity = "bot", .name = "Bot", .microphone = true});
  auto update = alice.next(Kind::kUpdate);
  ASSERT_TRUE(update);
  // This reference points into `update`, which is assigned again further down, so it must not be
  // used after that.
  const auto& joined = update->update().participants(0);
  EXPECT_EQ(joined.identity(), "bot");
  EXPECT_EQ(joined.sid(), bot_sid);
  // Stops the test here if the count is wrong, because the lines below index tracks 0 and 1 and
  // protobuf does not promise a checked access.
  ASSERT_EQ(joined.tracks_size(), 2);
  EXPECT_EQ(joined.tracks(0).source(), livekit::CAMERA);
  EXPECT_EQ(joined.tracks(1).source(), livekit::MICROPHONE);

  server.set_room_metadata("standup", "agenda");
  auto room = alice.next(Kind::kRoomUpdate);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->room_update().room().metadata(), "agenda");

  // The script names the speaker by identity, while the message carries the sid, so the check
  // below compares with the sid that add_bot returned.
  server.set_speakers("standup", {{"bot", 0.75f}});
  auto speakers = alice.next(Kind::kSpeakersChanged);
  ASSERT_TRUE(speakers);
  ASSERT_EQ(speakers->speakers_changed().speakers_size(), 1);
  EXPECT_EQ(speakers->speakers_changed().speakers(0).sid(), bot_sid);
  EXPECT_FLOAT_EQ(speakers->speakers_changed().speakers(0).level(), 0.75f);

  ASSERT_TRUE(server.set_participant_metadata("standup", "bot", "{\"hand\":true}"));
  update = alice.next(Kind::kUpdate);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->update().participants(0).metadata(), "{\"hand\":true}");

  // Track 1 is the microphone, as checked when the bot joined. Track 0, the camera, must stay
  // unmuted, which shows that the source picks the track.
  ASSERT_TRUE(server.set_track_muted("standup", "bot", livekit::MICROPHONE, true));
  update = alice.next(Kind::kUpdate);
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->update().participants(0).tracks(1).muted());
  EXPECT_FALSE(update->update().participants(0).tracks(0).muted());

  // A removal comes as an ordinary participant update whose state is DISCONNECTED, not as a
  // message kind of its own.
  ASSERT_TRUE(server.remove_participant("standup", "bot"));
  update = alice.next(Kind::kUpdate);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->update().participants(0).state(), livekit::ParticipantInfo::DISCONNECTED);

  ASSERT_TRUE(server.send_leave("standup", "alice", livekit::ROOM_DELETED));
  auto leave = alice.next(Kind::kLeave);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->leave().reason(), livekit::ROOM_DELETED);
  EXPECT_EQ(leave->leave().action(), livekit::LeaveRequest::DISCONNECT);
  // Reads on until the connection ends, and gives false if the 5 seconds run out first. The client
  // can't be used afterwards.
  EXPECT_TRUE(alice.closed_within(5s));
  // The bot was removed earlier, so a count of 0 here means that alice has gone as well.
  EXPECT_TRUE(server.wait_for_participants("standup", 0, 5s));
}

TEST(FakeMediaServerEvents, WhatAClientSendsIsRecordedInOrderAndPingsAreAnswered) {
  FakeMediaServer server;
  SignalClient alice(server.port(), query(server.token("standup", "alice")));
  ASSERT_TRUE(alice.next(Kind::kJoin));

  // The ping is the first request sent, so it is also entry 0 of the record checked at the end.
  livekit::SignalRequest ping;
  ping.mutable_ping_req()->set_timestamp(1234);
  alice.send(ping);
  auto pong = alice.next(Kind::kPongResp);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->pong_resp().last_ping_timestamp(), 1234);

  livekit::SignalRequest mute, subscription, leave;
  mute.mutable_mute()->set_sid("TR_x");
  mute.mutable_mute()->set_muted(true);
  subscription.mutable_subscription()->add_track_sids("TR_y");
  subscription.mutable_subscription()->set_subscribe(false);
  leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
  // The sending order fixes the indices below: mute is 1, subscription 2 and leave 3. Nobody
  // publishes in this room, so the sids name no track, yet the requests must still be recorded.
  for (const auto* request : {&mute, &subscription, &leave}) alice.send(*request);

  // These sends get no reply to wait for, so the test waits until the record holds four requests,
  // the ping and these three. contains() comes first because at() throws for an identity not yet
  // recorded.
  ASSERT_TRUE(
      server.wait_for([](const Records& r) { return r.contains("alice") && r.at("alice").requests.size() == 4; }, 5s));
  const auto requests = server.records().at("alice").requests;
  EXPECT_TRUE(requests[0].has_ping_req());
  EXPECT_EQ(requests[1].mute().sid(), "TR_x");
  EXPECT_FALSE(requests[2].subscription().subscribe());
  EXPECT_EQ(requests[3].leave().reason(), livekit::CLIENT_INITIATED);
  EXPECT_TRUE(server.wait_for_participants("standup", 0, 5s)) << "a client that leaves is gone";
}

// A client that sends something unreadable is dropped; the others are served.
TEST(FakeMediaServerBadInput, AMalformedOrUnknownFrameDropsOnlyItsSender) {
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
    const char* log;
  };
  // The expected log words tell bytes that can't be read from a message that parses but holds
  // nothing known. The last case is sent as a text frame, through `binary` being false.
  const Case cases[] = {
      {"truncated varint", std::string("\x08\x80", 2), true, "malformed"},
      {"unknown field only", std::string("\xb8\x3e\x01", 3), true, "unknown signal message"},
      {"text frame", "{\"offer\":{}}", false, "malformed"},
  };
  for (const auto& c : cases) {
    // A new server for each case starts the room empty, so the counts of 2 and then 1 belong to
    // this case alone.
    FakeMediaServer server;
    SignalClient alice(server.port(), query(server.token("standup", "alice")));
    SignalClient bob(server.port(), query(server.token("standup", "bob")));
    ASSERT_TRUE(alice.next(Kind::kJoin) && bob.next(Kind::kJoin)) << c.name;
    // Both must be counted before the bad frame goes out. Otherwise the later wait for 1 could
    // succeed while bob was still joining.
    ASSERT_TRUE(server.wait_for_participants("standup", 2, 5s));

    alice.send_bytes(c.bytes, c.binary);
    EXPECT_TRUE(alice.closed_within(5s)) << c.name;
    EXPECT_TRUE(server.wait_for_participants("standup", 1, 5s)) << c.name;
    EXPECT_EQ(server.participants("standup"), std::vector<std::string>{"bob"}) << c.name;
    EXPECT_TRUE(logged(c.log)) << c.name;

    // A ping answered after alice was dropped shows that bob's connection still works, which his
    // place in the participant list alone would not.
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(7);
    bob.send(ping);
    EXPECT_TRUE(bob.next(Kind::kPongResp)) << c.name << ": the other client is still served";
  }
}

// A publisher's section offering only codecs outside enabled_publish_codecs
// is refused in the answer (port 0, out of the bundle); the others are taken.
TEST(FakeMediaServerCodecs, ASectionOfferingNoEnabledCodecIsRefused) {
  struct Case {
    std::vector<std::string> enabled;
    std::string offered;  // the video section's only codec
    bool refused;
  };
  // In the first case VP8 and Opus are enabled and the video section offers AV1, so the answer
  // must hold "m=video 0 " and "BUNDLE 1". Opus is enabled in all three cases, so the audio
  // section is accepted throughout.
  const Case cases[] = {{{"video/VP8", "audio/opus"}, "AV1", true},
                        {{"video/VP8", "audio/opus"}, "VP8", false},
                        {{"video/H264", "audio/opus"}, "VP8", true}};
  for (const auto& c : cases) {
    FakeMediaServerOptions options;
    options.enabled_publish_codecs = c.enabled;
    FakeMediaServer server(options);
    SignalClient alice(server.port(), query(server.token("standup", "alice")));
    auto join = alice.next(Kind::kJoin);
    ASSERT_TRUE(join);
    ASSERT_EQ(join->join().enabled_publish_codecs_size(), 2);
    EXPECT_EQ(join->join().enabled_publish_codecs(0).mime(), c.enabled[0]);

    std::string fingerprint = "a=fingerprint:sha-256 ";
    // Joins 32 pairs with colons, the length of a SHA-256 digest. The leading colon is left out
    // for i = 0.
    for (int i = 0; i < 32; ++i) fingerprint += (i ? ":" : "") + std::string("AB");
    // Attributes that both sections share; the mid, codec and msid that differ are added after
    // them.
    const std::string common = "c=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n" +
                               fingerprint + "\r\na=setup:actpass\r\na=sendonly\r\na=rtcp-mux\r\n";
    livekit::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_id(1);
    // Payload 102 is the video section's single format, so the codec name in its rtpmap line alone
    // decides whether the section is taken.
    offer.mutable_offer()->set_sdp(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n" + common +
        "a=mid:0\r\na=rtpmap:102 " + c.offered + "/90000\r\na=msid:s v\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" + common +
        "a=mid:1\r\na=rtpmap:111 opus/48000/2\r\na=msid:s a\r\n");
    alice.send(offer);
    auto answer = alice.next(Kind::kAnswer);
    ASSERT_TRUE(answer);
    const std::string sdp = answer->answer().sdp();
    // Comparing with `refused` checks both directions: port 0 must appear when the codec is not
    // enabled and must be absent when it is. The space after the 0 makes it match the whole port
    // number.
    EXPECT_EQ(sdp.find("m=video 0 ") != std::string::npos, c.refused) << c.offered << "\n" << sdp;
    EXPECT_NE(sdp.find("m=audio 9 "), std::string::npos) << sdp;
    // Once refused, mid 0 must leave the bundle group while mid 1 stays in it.
    EXPECT_NE(sdp.find(c.refused ? "a=group:BUNDLE 1\r\n" : "a=group:BUNDLE 0 1\r\n"), std::string::npos) << sdp;
  }
}

// Only a client of protocol 16 or later is moved; it gets room_moved with a
// token for the new room.
TEST(FakeMediaServerEvents, AMoveNeedsProtocol16AndBringsATokenForTheNewRoom) {
  // 15 lies just below the limit and 16 exactly on it.
  for (int protocol : {15, 16}) {
    FakeMediaServer server;
    // Built by hand because query() fixes the protocol at 16.
    SignalClient alice(server.port(), "access_token=" + server.token("first", "alice") +
                                          "&auto_subscribe=1&protocol=" + std::to_string(protocol));
    ASSERT_TRUE(alice.next(Kind::kJoin));
    const bool moved = server.move_participant("first", "alice", "second");
    EXPECT_EQ(moved, protocol >= 16) << protocol;
    if (!moved) {
      // A refused move must leave the client where it was.
      EXPECT_EQ(server.participants("first"), std::vector<std::string>{"alice"});
      continue;
    }
    auto message = alice.next(Kind::kRoomMoved);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->room_moved().room().name(), "second");
    EXPECT_EQ(message->room_moved().participant().identity(), "alice");
    // Verified with the same key and secret that the token test shows the server accepting, so the
    // new token is checked for its signature as well as its room.
    const auto grant = media::verify_token({"devkey", "fake-media-server-secret"}, message->room_moved().token());
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->room, "second");
    EXPECT_TRUE(server.participants("first").empty());
    EXPECT_EQ(server.participants("second"), std::vector<std::string>{"alice"});
  }
}

// As a real server does, an offer left unanswered ends in an order to
// reconnect; a client that then does not come back is dropped.
TEST(FakeMediaServerBadInput, AClientThatNeverAnswersOrVanishesIsDropped) {
  FakeMediaServerOptions options;
  // The two timeouts are set far apart so that the test can tell which of them dropped a client.
  options.answer_timeout = 1500ms;
  options.departure_timeout = 300ms;
  FakeMediaServer server(options);
  SignalClient silent(server.port(), query(server.token("standup", "silent")));
  SignalClient vanishing(server.port(), query(server.token("standup", "vanishing")));
  ASSERT_TRUE(silent.next(Kind::kOffer));
  ASSERT_TRUE(vanishing.next(Kind::kOffer));
  vanishing.cut();  // in the middle of the negotiation
  // The wait of 1200 ms is shorter than the 1500 ms answer timeout, so the vanished client must go
  // because its connection was lost, not because its answer is overdue.
  EXPECT_TRUE(server.wait_for_participants("standup", 1, 1200ms)) << "the vanished client is dropped first";
  EXPECT_EQ(server.participants("standup"), std::vector<std::string>{"silent"});
  // Five seconds leaves ample room for the 1500 ms answer timeout to run out. The silent client
  // has kept its connection open, so it can still receive the order.
  auto leave = silent.next(Kind::kLeave, 5s);
  ASSERT_TRUE(leave) << "the silent client is told to reconnect";
  EXPECT_EQ(leave->leave().action(), livekit::LeaveRequest::RECONNECT);
  EXPECT_TRUE(leave->leave().can_reconnect());
  EXPECT_TRUE(silent.closed_within(5s));
  EXPECT_TRUE(logged("never answered the subscriber offer"));
  // Being told to reconnect does not keep its place for good: this client never returns, so the
  // room must empty.
  EXPECT_TRUE(server.wait_for_participants("standup", 0, 5s));

  SignalClient later(server.port(), query(server.token("standup", "later")));
  EXPECT_TRUE(later.next(Kind::kJoin)) << "the server still serves new clients";
}

}  // namespace
}  // namespace kest::test
