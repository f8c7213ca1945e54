// The fake media server's outages, moves and signal path, proven by the
// LiveKit JS client.
#include <algorithm>

#include "fake_media_server/js_client_fixture.hpp"
#include "fake_media_server/server_log.hpp"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRed = 0xE02020;

bool has(const nlohmann::json& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool logged(std::string_view words) {
  const auto lines = media::server_log_lines();
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

// On a resume the server restarts ICE on the subscriber connection. The JS
// client follows (new credentials, new candidates) and keeps receiving; one
// whose answer keeps its old credentials gets no more media and is told to
// resume.
class JsResume : public JsClientFixture {
 protected:
  FakeMediaServerOptions server_options() override {
    FakeMediaServerOptions options;
    options.ice_restart_timeout = 4s;
    return options;
  }
  std::string server_ufrag(const std::string& name) {
    return run("const sdp = clients[args[0]].room.engine.pcManager.subscriber.pc.remoteDescription.sdp;"
               "return sdp.match(/a=ice-ufrag:(\\S+)/)[1];",
               {name});
  }
};

TEST_F(JsResume, TheClientFollowsTheIceRestartOfAResumeAndKeepsReceiving) {
  server->add_bot("resume", {.identity = "bot", .colour = kRed});
  ASSERT_TRUE(join("alice", "resume").contains("sid"));
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  ASSERT_GE(decoded(received, "bot/camera"), 15) << received.dump();
  const std::string before = server_ufrag("alice");

  ASSERT_TRUE(server->close_abruptly("resume", "alice"));
  auto events = nlohmann::json::array();
  for (int i = 0; i < 300 && !has(events, "reconnected"); ++i) {
    std::this_thread::sleep_for(100ms);
    events = run("return clients.alice.events;");
  }
  ASSERT_TRUE(has(events, "reconnected")) << events.dump();
  const int resumed = decoded(poll("alice", [](const nlohmann::json&) { return true; }), "bot/camera");
  received = poll("alice", [&](const nlohmann::json& r) { return decoded(r, "bot/camera") >= resumed + 30; });
  EXPECT_GE(decoded(received, "bot/camera"), resumed + 30) << received.dump();
  EXPECT_NE(server_ufrag("alice"), before) << "the subscriber offer after the resume restarts ICE";
  EXPECT_TRUE(logged("alice: ICE restart of the subscriber connection followed"));
  EXPECT_FALSE(has(events, "disconnected")) << events.dump();
}

TEST_F(JsResume, AClientAnsweringTheRestartWithItsOldCredentialsGetsNoMediaAndIsToldToResume) {
  server->add_bot("stale", {.identity = "bot", .colour = kRed});
  ASSERT_TRUE(join("alice", "stale").contains("sid"));
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  ASSERT_GE(decoded(received, "bot/camera"), 15) << received.dump();
  // From now on its answers carry the credentials it has now.
  run("const c = clients.alice.room.engine.client;"
      "const local = clients.alice.room.engine.pcManager.subscriber.pc.localDescription.sdp;"
      "const ufrag = local.match(/a=ice-ufrag:(\\S+)/)[1], pwd = local.match(/a=ice-pwd:(\\S+)/)[1];"
      "const send = c.sendAnswer.bind(c);"
      "c.sendAnswer = (answer, id) => send({type: answer.type, sdp: answer.sdp"
      "  .replace(/a=ice-ufrag:\\S+/g, 'a=ice-ufrag:' + ufrag).replace(/a=ice-pwd:\\S+/g, 'a=ice-pwd:' + pwd)}, id);"
      "return {};");

  const auto told_to_resume = [] { return logged("alice: signal connection lost (told to resume)"); };
  ASSERT_TRUE(server->close_abruptly("stale", "alice"));
  for (int i = 0; i < 200 && !told_to_resume(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(told_to_resume());
  EXPECT_TRUE(logged("alice: subscriber transport lost (answered the ICE restart with its old credentials)"));
  // Nothing is forwarded to it any more.
  const auto forwarded = [&] {
    for (const auto& track : server->tracks("stale"))
      if (track.identity == "bot" && track.source == livekit::CAMERA) return track.forwarded;
    return std::uint64_t{0};
  };
  const auto cut_at = forwarded();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(forwarded(), cut_at);
}

// A 5 s outage (signal dropped and refused, nothing forwarded) does not end
// the meeting: the client resumes and its video comes back.
TEST_F(JsClientFixture, TheClientResumesAfterAnOutageAndVideoComesBack) {
  server->add_bot("outage", {.identity = "bot", .colour = kRed});
  ASSERT_TRUE(join("alice", "outage").contains("sid"));
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  ASSERT_GE(decoded(received, "bot/camera"), 15) << received.dump();

  server->outage(5s);
  const int before = decoded(poll("alice", [](const nlohmann::json&) { return true; }), "bot/camera");
  auto events = nlohmann::json::array();
  for (int i = 0; i < 300 && !has(events, "reconnected") && !has(events, "disconnected"); ++i) {
    std::this_thread::sleep_for(100ms);
    events = run("return clients.alice.events;");
  }
  EXPECT_TRUE(has(events, "signalReconnecting") || has(events, "reconnecting")) << events.dump();
  EXPECT_TRUE(has(events, "reconnected")) << events.dump();
  EXPECT_FALSE(has(events, "disconnected")) << events.dump();
  received = poll("alice", [&](const nlohmann::json& r) { return decoded(r, "bot/camera") >= before + 30; });
  EXPECT_GE(decoded(received, "bot/camera"), before + 30) << received.dump();
  EXPECT_EQ(server->participants("outage"), (std::vector<std::string>{"bot", "alice"}));
}

// A move takes the client to another room with its connections: it follows,
// sees that room's participants and receives their video.
TEST_F(JsClientFixture, TheClientFollowsAMoveToAnotherRoom) {
  server->add_bot("second", {.identity = "bot", .colour = kRed});
  ASSERT_TRUE(join("alice", "first").contains("sid"));
  ASSERT_TRUE(join("bob", "first").contains("sid"));
  ASSERT_TRUE(server->move_participant("first", "alice", "second"));

  nlohmann::json state;
  for (int i = 0; i < 100; ++i) {
    state = run(
        "const r = clients.alice.room; return {name: r.name, others: [...r.remoteParticipants.keys()],"
        " events: clients.alice.events};");
    if (state["name"] == "second" && state["others"] == nlohmann::json::array({"bot"})) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(state["name"], "second") << state.dump();
  EXPECT_EQ(state["others"], nlohmann::json::array({"bot"})) << state.dump();
  EXPECT_TRUE(has(state["events"], "moved")) << state.dump();
  auto received = poll("alice", [](const nlohmann::json& r) { return decoded(r, "bot/camera") >= 15; });
  EXPECT_GE(decoded(received, "bot/camera"), 15) << received.dump();
  EXPECT_EQ(server->participants("first"), std::vector<std::string>{"bob"});
  EXPECT_EQ(server->participants("second"), (std::vector<std::string>{"bot", "alice"}));
  auto at_bob = run("return [...clients.bob.room.remoteParticipants.keys()];");
  EXPECT_TRUE(at_bob.empty()) << at_bob.dump();
}

// The JS client (with its two peer connections) signals on /rtc itself, not
// after a refused /rtc/v1 (which the fake does not serve, as a real server of
// an older version).
TEST_F(JsClientFixture, TheClientSignalsOnRtcDirectly) {
  ASSERT_TRUE(join("alice", "paths").contains("sid"));
  EXPECT_EQ(server->requested_paths(), std::vector<std::string>{"/rtc"});
  EXPECT_EQ(run("return new URL(clients.alice.room.engine.client.ws.url).pathname;"), "/rtc");
}

}  // namespace
}  // namespace kest::test
