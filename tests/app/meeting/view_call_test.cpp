// Entering and leaving the call, against the fake Kest server with the
// scripted call.
#include <gtest/gtest.h>

#include "app/meeting/leave_tasks.hpp"
#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

class InCall : public MeetingTest {};

TEST_F(InCall, EnteringJoinsTheMediaServerReportsPresenceAndLoadsTheChat) {
  server_.on("GET", "/api/m/c1/chat", Reply::json(R"({"messages":[)" + chat_json(1, "bob", "hello") + "]}"));
  MeetingView& view = in_call_view(config_json(R"(,"signalPort":9443)"));
  const auto joins = call_->operations("join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].args, (std::vector<std::string>{"ws://127.0.0.1:9443", "tok"}));
  EXPECT_EQ(view.state().identity, "me");
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 1; }));
  EXPECT_EQ(sent("/api/m/c1/presence"), std::vector<std::string>{R"(POST {"here":true})"});
  ASSERT_TRUE(wait_until([&] { return view.state().chat.size() == 1; }));
  // The microphone was on before joining: it is turned on in the call.
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  EXPECT_EQ(call_->operations("set_microphone")[0].args, std::vector<std::string>{"true"});
  // The preview camera went to the call.
  ASSERT_TRUE(call_->wait_for_operation("publish_camera", 5s));
  EXPECT_EQ(view.state().camera, nullptr);
}

TEST_F(InCall, AFailedConnectGoesBackToThePreJoinScreen) {
  call_->fail_next("join", "Couldn't reach the meeting's media server (refused).");
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return view.state().prejoin_error.has_value(); }));
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::PreJoin{}));
  EXPECT_EQ(view.state().prejoin_error, "Couldn't reach the meeting's media server (refused).");
}

TEST_F(InCall, AFailedCameraPublishLeavesTheMicrophoneOffWithOneNotice) {
  call_->fail_next("publish_camera", "The camera couldn't be published.");
  MeetingView& view = in_call_view();
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"The camera couldn't be published."});
  EXPECT_TRUE(call_->operations("set_microphone").empty());
}

TEST_F(InCall, LeavingSendsLeaveThenAbsenceThenClosesTheCallEvenWhenARequestFails) {
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"error":"busy"})", 500));
  MeetingView& view = in_call_view();
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 1; }));
  Reply slow = Reply::json("{}");
  slow.delay = 300ms;
  server_.on("POST", "/api/m/c1/presence", slow);
  view.hang_up(false);
  EXPECT_EQ(view.state().call, nullptr);
  EXPECT_TRUE(view.state().participants.empty());
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::InCall{}));
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 2; }));
  EXPECT_TRUE(call_->operations("leave").empty());
  ASSERT_TRUE(call_->wait_for_operation("leave", 5s));
  EXPECT_EQ(sent("/api/m/c1/do"), std::vector<std::string>{R"(POST {"action":"leave"})"});
  EXPECT_EQ(sent("/api/m/c1/presence").back(), R"(POST {"here":false})");
  // The call's end arrives through its events.
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Ended>(view.state().phase); }));
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::Ended{"You left the meeting", ""}));
}

TEST_F(InCall, EndingForAllSendsEndAndNoAbsence) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = in_call_view();
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 1; }));
  view.hang_up(true);
  ASSERT_TRUE(call_->wait_for_operation("leave", 5s));
  EXPECT_EQ(sent("/api/m/c1/do"), std::vector<std::string>{R"(POST {"action":"end"})"});
  EXPECT_EQ(server_.count("POST", "/api/m/c1/presence"), 1u);
}

TEST_F(InCall, HangingUpWithoutACallSendsNothing) {
  MeetingView& view = prejoined_view();
  int redraws = 0;
  QObject::connect(&view, &MeetingView::changed, [&] { ++redraws; });
  const std::size_t before = server_.requests().size();
  view.hang_up(false);
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(view.state().camera, nullptr);
  EXPECT_FALSE(server_.wait_for_requests(before + 1, 200ms));
}

TEST_F(InCall, AViewReleasedWithItsCallStillLeavesIt) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  in_call_view();
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 1; }));
  views_.clear();
  ASSERT_TRUE(call_->wait_for_operation("leave", 5s));
  EXPECT_EQ(sent("/api/m/c1/do"), std::vector<std::string>{R"(POST {"action":"leave"})"});
  EXPECT_EQ(sent("/api/m/c1/presence").back(), R"(POST {"here":false})");
}

TEST_F(InCall, LeaveTasksAreWaitedForBoundedly) {
  server_.on("POST", "/api/m/c1/do", Reply::never_answer());
  in_call_view();
  views_.clear();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_leave_tasks(500ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(InCall, TheVolumeSliderReachesTheCallOnlyWhenOneIsHeld) {
  MeetingView& before = prejoined_view();
  before.on_volume_change(0.5f);
  EXPECT_EQ(before.state().volume, 0.5f);
  views_.clear();
  MeetingView& view = in_call_view();
  view.on_volume_change(0.25f);
  const auto volumes = call_->operations("set_playback_volume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].args, std::vector<std::string>{"0.25"});
}

}  // namespace
}  // namespace kest::meeting::testing
