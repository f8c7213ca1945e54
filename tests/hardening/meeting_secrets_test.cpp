// A whole call through the product's join (LiveKit client, WebRTC bridge,
// media engine) against the fake media server, logged at debug level to a
// file: the access token, the TURN credential the server hands out and the
// ICE passwords of the session descriptions never appear in the log.

// First: Qt's headers, reached through the call's, define "slots".
#include "fake_media_server/fake_media_server.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "call/joined_call.hpp"
#include "core/log/file_logger.hpp"
#include "hardening/planted_secret.hpp"

namespace kest::hardening {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MeetingSecrets, NoAccessTokenTurnCredentialOrIcePasswordReachesTheLog) {
  // The log is the process's one logger: this test installs it.
  ASSERT_FALSE(log::installed()) << "run this test in a process of its own";
  const fs::path log_path = fs::current_path() / "meeting-secrets.log";
  setenv("KEST_LOG", log_path.c_str(), 1);
  setenv("KEST_LOG_LEVEL", "debug", 1);
  // ICE gathers on loopback only, where the fake media server listens.
  setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  log::init_logging();
  ASSERT_TRUE(log::installed());

  const std::string turn_user = planted("turn-user");
  const std::string turn_credential = planted("turn-credential");
  test::FakeMediaServer server(
      {.turn = test::media::TurnServer{"turn:127.0.0.1:3478?transport=udp", turn_user, turn_credential}});
  const std::string token = server.token("room", "alice");
  // The token's signature: the part that makes it a credential.
  const std::string signature = token.substr(token.rfind('.') + 1);
  ASSERT_GE(signature.size(), 20u);

  server.add_bot("room", {.identity = "bot", .camera = true});
  auto joined = call::testing::join_now(server.url(), token);
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_TRUE(server.wait_for_participants("room", 2, 20s));
  // The subscriber connection is negotiated (alice answered an offer) and
  // connected (the bot's camera is forwarded to her).
  ASSERT_TRUE(server.wait_for(
      [](const test::Records& r) {
        const auto alice = r.find("alice");
        if (alice == r.end()) return false;
        for (const auto& request : alice->second.requests)
          if (request.has_answer()) return true;
        return false;
      },
      20s));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (server.forwarded_packets() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(server.forwarded_packets(), 0u);
  call::testing::run(joined->call->leave());

  const std::string log = read_text(log_path);
  // The join was logged, so the log had the chance to leak.
  EXPECT_NE(log.find("joined room room as alice"), std::string::npos) << log;
  for (const std::string& secret : {token, signature, turn_credential}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log:\n" << log;
  }
  // An ICE password is 22 to 256 characters of ice-chars after "ice-pwd".
  const std::regex ice_password(R"(ice-pwd[:= ]+[A-Za-z0-9+/]{22,})");
  EXPECT_FALSE(std::regex_search(log, ice_password)) << log;
}

}  // namespace
}  // namespace kest::hardening
