// Entering and leaving the call, against the fake Kest server with the
// scripted call.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/meeting/leave_tasks.hpp"
#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

// Drives a meeting view into and out of a call and checks the result in three places: the view's
// state, the requests the fake server received and the operations the scripted call recorded. A
// test starts from in_call_view(), or from prejoined_view() followed by join(), with server
// replies and scripted failures that entering needs set up beforehand. Requests and call
// operations finish later, so they are waited for before their results are read. Checks placed
// directly after hang_up() instead pin down what changes before control returns. Leaving must also
// finish when the view itself has been destroyed.
class InCall : public MeetingTest {};

// A join that takes 300 ms, as a real media connection does; it holds its
// own copy of the joiner, as the view may go while it runs.
boost::asio::awaitable<call::JoinOutcome> delayed_join(call::Joiner inner, std::string url, std::string token,
                                                       std::shared_ptr<call::VideoFeed> preview) {
  // Each awaitable is made before it is awaited (GCC 12 destroys the
  // temporaries of a co_await expression twice).
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, 300ms);
  auto waited = wait.async_wait(boost::asio::use_awaitable);
  co_await std::move(waited);
  // The address, token and feed are by-value parameters, so they live in the coroutine frame
  // across the wait and can still be moved into the wrapped join here.
  auto joining = inner(std::move(url), std::move(token), std::move(preview));
  co_return co_await std::move(joining);
}

TEST_F(InCall, EnteringJoinsTheMediaServerReportsPresenceAndLoadsTheChat) {
  // The history reply has to be in place before the view enters, because entering is what requests
  // it.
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
  // The server admits the user, so the failure can only come from the media connection that
  // follows.
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return view.state().prejoin_error.has_value(); }));
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::PreJoin{}));
  // The call's error text reaches the pre-join screen word for word, and the phase is PreJoin
  // again rather than Ended.
  EXPECT_EQ(view.state().prejoin_error, "Couldn't reach the meeting's media server (refused).");
}

TEST_F(InCall, AFailedCameraPublishLeavesTheMicrophoneOffWithOneNotice) {
  call_->fail_next("publish_camera", "The camera couldn't be published.");
  MeetingView& view = in_call_view();
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"The camera couldn't be published."});
  // By the time the notice is up the publish has failed, and no microphone operation has been
  // recorded, so the microphone isn't switched on ahead of the camera's result.
  EXPECT_TRUE(call_->operations("set_microphone").empty());
}

TEST_F(InCall, LeavingSendsLeaveThenAbsenceThenClosesTheCallEvenWhenARequestFails) {
  // The leave action is answered with a 500, yet the absence report and the call's own leave must
  // still follow.
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"error":"busy"})", 500));
  MeetingView& view = in_call_view();
  // The presence report from entering must have arrived before the slow reply is registered below,
  // and it also makes the absence the second presence request.
  ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/presence") == 1; }));
  Reply slow = Reply::json("{}");
  // The delay opens a 300 ms window in which the absence has been received but not answered. The
  // check that no leave has been recorded yet falls inside that window, which shows that the call
  // is closed only after the answer.
  slow.delay = 300ms;
  server_.on("POST", "/api/m/c1/presence", slow);
  view.hang_up(false);
  // The view lets go of the call and the participants at once, but the phase stays InCall until
  // the call reports its end.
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
  // The one presence request is the report from entering. Absence goes out before the call's leave
  // in the ordinary order, so reading the count after the leave would show an extra one.
  EXPECT_EQ(server_.count("POST", "/api/m/c1/presence"), 1u);
}

TEST_F(InCall, HangingUpWithoutACallSendsNothing) {
  MeetingView& view = prejoined_view();
  int redraws = 0;
  QObject::connect(&view, &MeetingView::changed, [&] { ++redraws; });
  // Counted after the pre-join screen is reached, so the requests made while loading the meeting
  // don't matter; the last check gives a stray one 200 ms to turn up.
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
  // Destroys the view while it still holds the call. The leave action, the absence and the call's
  // leave have to be carried through without it.
  views_.clear();
  ASSERT_TRUE(call_->wait_for_operation("leave", 5s));
  EXPECT_EQ(sent("/api/m/c1/do"), std::vector<std::string>{R"(POST {"action":"leave"})"});
  EXPECT_EQ(sent("/api/m/c1/presence").back(), R"(POST {"here":false})");
}

// A view closed or released while its media connection is being made: the
// call that comes up after it is left, as a joined one would be.
TEST_F(InCall, AViewGoneWhileConnectingLeavesTheCallThatComesUp) {
  // Each pass has its own scripted call and server, so the operation and request counts below
  // start from zero.
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "released");
    call_ = test::ScriptedCall::create();
    FakeKestServer server;
    server.on("GET", "/api/v1/hello", Reply::json(hello_json));
    server.on("GET", "/api/v1/m/c1", Reply::json(config_json()));
    server.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
    server.on("POST", "/api/m/c1/do", Reply::json("{}"));
    server.on("POST", "/api/m/c1/presence", Reply::json("{}"));
    MeetingTarget on_server = target();
    on_server.client = api::ApiClient(server.base(), {});
    // The media connection takes a while, as a real one does.
    MeetingServices slow = services();
    // Shared with the join function, which may be kept longer than this pass, and atomic so that
    // it can be set and read from different threads.
    auto started = std::make_shared<std::atomic<bool>>(false);
    // The capture copies the old join function before the assignment replaces it, so the wrapper
    // calls the fixture's join and not itself.
    slow.join_call = [inner = slow.join_call, started](std::string url, std::string token,
                                                       std::shared_ptr<call::VideoFeed> preview) {
      *started = true;
      return delayed_join(inner, std::move(url), std::move(token), std::move(preview));
    };
    views_.push_back(std::make_unique<MeetingView>(std::move(on_server), slow));
    MeetingView& view = *views_.back();
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(view.state().phase); }));
    view.join();
    // Without this wait the view could go before the connection was begun, which is a different
    // case.
    ASSERT_TRUE(wait_until([&] { return started->load(); }));
    if (closed) {
      view.close_request();
    } else {
      // The reference taken above dangles from here on, which is why the last check goes through
      // views_ and runs only for the closed view.
      views_.clear();
    }
    // The join's answer lands on the UI thread: the loop runs while waiting.
    ASSERT_TRUE(wait_until([&] { return !call_->operations("leave").empty(); }));
    // A count of one, with the body checked below, means that the absence was sent and that
    // presence was never reported for a call nobody was there to use.
    ASSERT_TRUE(wait_until([&] { return server.count("POST", "/api/m/c1/presence") == 1; }));
    EXPECT_EQ(server.count("POST", "/api/m/c1/do"), 1u);
    for (const auto& request : server.requests()) {
      if (request.path() == "/api/m/c1/do") EXPECT_EQ(request.body, R"({"action":"leave"})");
      if (request.path() == "/api/m/c1/presence") EXPECT_EQ(request.body, R"({"here":false})");
    }
    if (closed) EXPECT_EQ(views_.back()->state().call, nullptr);
  }
}

TEST_F(InCall, LeaveTasksAreWaitedForBoundedly) {
  // The leave action never gets its answer, so the leave work is still pending when the wait below
  // runs out.
  server_.on("POST", "/api/m/c1/do", Reply::never_answer());
  in_call_view();
  views_.clear();
  const auto started = std::chrono::steady_clock::now();
  // The result is false when the limit passes with work left, and the elapsed time shows that the
  // full 500 ms was spent waiting.
  EXPECT_FALSE(wait_for_leave_tasks(500ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(InCall, TheVolumeSliderReachesTheCallOnlyWhenOneIsHeld) {
  MeetingView& before = prejoined_view();
  // With no call held, the change is kept in the view's state and nothing is recorded by the call.
  before.on_volume_change(0.5f);
  EXPECT_EQ(before.state().volume, 0.5f);
  views_.clear();
  MeetingView& view = in_call_view();
  view.on_volume_change(0.25f);
  const auto volumes = call_->operations("set_playback_volume");
  // A single entry, 0.25, shows that the earlier 0.5 never reached the call.
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].args, std::vector<std::string>{"0.25"});
}

}  // namespace
}  // namespace kest::meeting::testing
