#pragma once
// Shared by the meeting window's benchmarks: a meeting view whose Kest server
// answers the greeting, the meeting's configuration, the join, presence and
// chat, and whose call is a scripted one joined through the pre-join screen.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "app/meeting/manual_clock.hpp"
#include "app/meeting/meeting_view.hpp"
#include "support/fake_kest_server.hpp"
#include "support/scripted_call/scripted_call.hpp"

namespace kest::bench {

inline std::unique_ptr<meeting::MeetingView> scripted_meeting(test::FakeKestServer& server,
                                                              const std::shared_ptr<test::ScriptedCall>& call) {
  server.on("GET", "/api/v1/hello",
            test::Reply::json(R"({"app":"kest","name":"T","version":"1","csrf":"t","me":null,"registration":false,)"
                              R"("setup":false})"));
  server.on("GET", "/api/v1/m/c1",
            test::Reply::json(R"({"code":"c1","pretty":"c1","topic":"T","host":"A","needsPasscode":false,)"
                              R"("owner":false,"signedIn":true,"name":"A","signalPort":7880,"hostVideo":false,)"
                              R"("participantVideo":false,"muteOnEntry":false,"prefs":{"join_audio":false}})"));
  server.on("POST", "/api/m/c1/join", test::Reply::json(R"({"state":"in","token":"t","identity":"me"})"));
  server.on("POST", "/api/m/c1/presence", test::Reply::json("{}"));
  server.on("GET", "/api/m/c1/chat", test::Reply::json(R"({"messages":[]})"));
  meeting::MeetingServices services;
  services.clock = std::make_shared<meeting::testing::ManualClock>();
  services.join_call = call->joiner();
  services.start_camera = [](auto, auto, bool, bool) -> std::expected<std::unique_ptr<call::Camera>, std::string> {
    return std::unexpected(std::string("no camera"));
  };
  services.copy_text = [](const std::string&) {};
  return std::make_unique<meeting::MeetingView>(
      meeting::MeetingTarget{.code = "c1", .name = "Me", .client = api::ApiClient(server.base(), {})}, services);
}

// Joins from the pre-join screen and runs the event loop until the view is in
// its call (true) or 30 s have passed.
inline bool enter_call(meeting::MeetingView& view) {
  QElapsedTimer waited;
  waited.start();
  const auto in_call = [&] { return std::holds_alternative<meeting::phase::InCall>(view.state().phase); };
  while (waited.elapsed() < 30000 && !in_call()) {
    if (std::holds_alternative<meeting::phase::PreJoin>(view.state().phase)) view.join();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return in_call();
}

}  // namespace kest::bench
