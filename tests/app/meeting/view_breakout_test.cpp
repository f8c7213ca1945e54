// A move to another breakout room: the old call is left quietly, its events
// no longer reach the view, and the new room's entry is applied.
#include <gtest/gtest.h>

#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

class Breakout : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  }
};

TEST_F(Breakout, TheNewRoomIsEnteredAndTheOldCallsEventsAreDropped) {
  const auto first = test::ScriptedCall::create();
  next_calls_ = {first};
  server_.on("GET", "/api/m/c1/token", Reply::json(R"({"state":"in","token":"room-2","identity":"me-2"})"));
  MeetingView& view = in_call_view();
  ASSERT_TRUE(first->wait_for_operation("set_microphone", 5s));

  first->push(server_event(R"({"type":"breakout_move","room":"r2"})"));
  ASSERT_TRUE(wait_until([&] { return call_->operations("join").size() == 1; }));
  EXPECT_EQ(call_->operations("join")[0].args, (std::vector<std::string>{"ws://127.0.0.1:7880", "room-2"}));
  ASSERT_TRUE(wait_until([&] { return view.state().call != nullptr; }));
  EXPECT_EQ(view.state().identity, "me-2");
  EXPECT_FALSE(view.state().cam_on);
  EXPECT_EQ(notice_texts(view).back(), "You moved to another room.");
  ASSERT_TRUE(first->wait_for_operation("leave", 5s));
  // Moving says nothing to the server.
  EXPECT_TRUE(sent("/api/m/c1/do").empty());

  // The old call's end and anything after it no longer reach the view.
  first->push(server_event(R"({"type":"removed"})"));
  call_->push(server_event(R"({"type":"ask","what":"video","from":"h"})"));
  ASSERT_TRUE(wait_until([&] { return view.state().host_ask == "video"; }));
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::InCall{}));
  EXPECT_NE(view.state().call, nullptr);
}

TEST_F(Breakout, ATokenFailureShowsTheServersReason) {
  server_.on("GET", "/api/m/c1/token", Reply::json(R"({"error":"The breakout rooms have closed."})", 409));
  MeetingView& view = in_call_view();
  view.on_call_event(server_event(R"({"type":"breakout_move"})"));
  EXPECT_EQ(view.state().call, nullptr);
  EXPECT_TRUE(view.state().participants.empty());
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::InCall{}));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Ended>(view.state().phase); }));
  EXPECT_EQ(view.state().phase,
            MeetingPhase(phase::Ended{"The connection was lost", "The breakout rooms have closed."}));
}

}  // namespace
}  // namespace kest::meeting::testing
