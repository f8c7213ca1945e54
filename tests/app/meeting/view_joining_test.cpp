// The configuration load, joining, the server's answers and the lobby loop,
// against the fake Kest server.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/meeting/meeting_fixture.hpp"
#include "core/json/json.hpp"

namespace kest::meeting::testing {
namespace {

// Follows a view from loading its configuration, through the pre-join screen and the join request,
// to the call or an end screen. The fake server's answers decide the path: the hello and
// configuration replies come first, then the join reply, and a "waiting" answer starts a lobby
// loop that asks again until it is let in. Replies must be registered before the step that asks
// for them. Lobby delays run on the fixture's fake clock while requests are real, so tests advance
// the one and wait for the other.
class Joining : public MeetingTest {};

TEST_F(Joining, AConfigurationThatFailsEndsTheAttemptWithItsText) {
  struct Case {
    std::optional<Reply> hello;
    std::optional<Reply> config;
    std::string detail;
  };
  // An absent hello gives the older-version text even though the configuration is good. A
  // configuration with missing fields or a port of -1 is taken as not coming from a Kest server,
  // while an error sent by the server is shown in its own words.
  const Case cases[] = {
      {std::nullopt, Reply::json(config_json()),
       "This server runs an older version of Kest than the desktop app needs. Its admin can update it, or you can "
       "use it in a browser for now."},
      {Reply::json(hello_json), Reply::json(R"({"code":"c1"})"), "That address doesn't answer as a Kest server."},
      {Reply::json(hello_json), Reply::json(config_json(R"(,"signalPort":-1)")),
       "That address doesn't answer as a Kest server."},
      {Reply::json(hello_json), Reply::json(R"({"error":"No such meeting."})", 404), "No such meeting."},
  };
  for (const Case& c : cases) {
    FakeKestServer server;
    if (c.hello) server.on("GET", "/api/v1/hello", *c.hello);
    if (c.config) server.on("GET", "/api/v1/m/c1", *c.config);
    MeetingTarget for_server = target();
    for_server.client = api::ApiClient(server.base(), {});
    MeetingView& view = make_view(std::move(for_server));
    // The view is still loading here, because no answer can be applied before the wait below runs
    // the event loop.
    EXPECT_EQ(view.state().phase, MeetingPhase(phase::Loading{}));
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Ended>(view.state().phase); })) << c.detail;
    EXPECT_EQ(view.state().phase, MeetingPhase(phase::Ended{"This meeting can't be opened", c.detail}));
    EXPECT_FALSE(view.state().config);
  }
}

TEST_F(Joining, AnUnreachableServerIsSaidSo) {
  std::string base;
  {
    // Going out of scope shuts the server down, which leaves an address that was real but no
    // longer has anything behind it.
    FakeKestServer gone;
    base = gone.base();
  }
  MeetingTarget unreachable = target();
  unreachable.client = api::ApiClient(base, {});
  MeetingView& view = make_view(std::move(unreachable));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Ended>(view.state().phase); }, 25s));
  EXPECT_EQ(std::get<phase::Ended>(view.state().phase).detail,
            "Couldn't reach the server. Check the address and your connection.");
}

TEST_F(Joining, TheConfigurationSetsTheSwitchesAndThePreJoinScreen) {
  struct Case {
    std::string extra;
    bool cam_on;
    bool mic_on;
  };
  // The first two rows differ only in "owner": the owner's camera follows hostVideo and a
  // participant's follows participantVideo. Likewise muteOnEntry silences a participant but not
  // the owner. The user's own preferences can turn either switch off, as the third row shows for
  // an owner's camera.
  const Case cases[] = {
      {R"(,"owner":true,"hostVideo":true,"participantVideo":false)", true, true},
      {R"(,"owner":false,"hostVideo":true,"participantVideo":false)", false, true},
      {R"(,"owner":true,"prefs":{"video_off_on_join":true})", false, true},
      {R"(,"owner":false,"muteOnEntry":true)", true, false},
      {R"(,"owner":true,"muteOnEntry":true)", true, true},
      {R"(,"prefs":{"join_audio":false})", true, false},
      {R"(,"prefs":{"mute_on_join":true})", true, false},
  };
  for (const Case& c : cases) {
    // The previous row's server is already gone, so its view is dropped before a new one is made.
    views_.clear();
    FakeKestServer server;
    server.on("GET", "/api/v1/hello", Reply::json(hello_json));
    server.on("GET", "/api/v1/m/c1", Reply::json(config_json(c.extra)));
    MeetingTarget for_server = target();
    for_server.client = api::ApiClient(server.base(), {});
    MeetingView& view = make_view(std::move(for_server));
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(view.state().phase); })) << c.extra;
    EXPECT_EQ(view.state().cam_on, c.cam_on) << c.extra;
    EXPECT_EQ(view.state().mic_on, c.mic_on) << c.extra;
    ASSERT_TRUE(view.state().config);
    EXPECT_EQ(view.state().config->topic, "Weekly");
  }
}

TEST_F(Joining, ThePreviewCameraStartsWithTheCameraSwitch) {
  MeetingView& view = prejoined_view();
  ASSERT_TRUE(wait_until([&] { return view.state().camera != nullptr; }));
  // The camera is started once for the preview, and turning the switch off releases it at once.
  EXPECT_EQ(camera_starts_.load(), 1);
  view.toggle_video();
  EXPECT_FALSE(view.state().cam_on);
  EXPECT_EQ(view.state().camera, nullptr);
}

TEST_F(Joining, AFailedCameraTurnsTheSwitchOffWithANotice) {
  // Has to be set before the view is made, since reaching the pre-join screen is what starts the
  // camera.
  camera_error_ = "No camera was found on this computer.";
  MeetingView& view = prejoined_view();
  ASSERT_TRUE(wait_until([&] { return !view.state().cam_on; }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"No camera was found on this computer."});
}

TEST_F(Joining, SkippingThePreviewJoinsAtOnceUnlessAPasscodeIsMissing) {
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"wait_host"})"));
  // Skipping the preview takes both this preference and a name, which the target supplies.
  server_.on("GET", "/api/v1/m/c1", Reply::json(config_json(R"(,"prefs":{"always_preview":false})")));
  MeetingView& view = make_view(target("Ann"));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::WaitingForHost>(view.state().phase); }));
  EXPECT_EQ(sent("/api/m/c1/join"), std::vector<std::string>{R"(POST {"name":"Ann","pwd":""})"});

  FakeKestServer locked;
  locked.on("GET", "/api/v1/hello", Reply::json(hello_json));
  locked.on("GET", "/api/v1/m/c1",
            Reply::json(config_json(R"(,"needsPasscode":true,"prefs":{"always_preview":false})")));
  MeetingTarget without_passcode = target("Ann");
  without_passcode.client = api::ApiClient(locked.base(), {});
  MeetingView& waiting = make_view(std::move(without_passcode));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::PreJoin>(waiting.state().phase); }));
  clock_->advance(100ms);
  EXPECT_EQ(locked.count("POST", "/api/m/c1/join"), 0u);
}

TEST_F(Joining, TheNameIsTrimmedAndAnEmptyNameIsRefused) {
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"error":"The meeting is locked."})", 403));
  MeetingView& view = prejoined_view();
  view.state().name_input.reset(new QLineEdit("   "));
  view.join();
  // The refusal is set before join() returns. The input holds three spaces, so the name is judged
  // after trimming.
  EXPECT_EQ(view.state().prejoin_error, "Enter your name to join.");
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::PreJoin{}));

  view.state().name_input->setText("  Bea  ");
  view.state().passcode_input.reset(new QLineEdit(""));
  view.join();
  // The phase, the cleared error and the trimmed name are all in place before the request is
  // answered, and the Joining phase is what the second join() runs into.
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::Joining{}));
  EXPECT_FALSE(view.state().prejoin_error);
  EXPECT_EQ(view.state().target.name, "Bea");
  // A second join while this one runs sends nothing.
  view.join();
  ASSERT_TRUE(wait_until([&] { return view.state().prejoin_error.has_value(); }));
  EXPECT_EQ(view.state().prejoin_error, "The meeting is locked.");
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::PreJoin{}));
  // One request for the two calls, with the trimmed name.
  EXPECT_EQ(sent("/api/m/c1/join"), std::vector<std::string>{R"(POST {"name":"Bea","pwd":""})"});
}

TEST_F(Joining, EachStateWordHasItsPhase) {
  // State words are matched exactly, so "In" doesn't let the user in. It gets the same refusal as
  // an empty or unknown word.
  const std::pair<std::string, MeetingPhase> cases[] = {
      {R"({"state":"waiting","message":"Please wait"})", phase::Waiting{"Please wait"}},
      {R"({"state":"wait_host"})", phase::WaitingForHost{}},
      {R"({"state":"ended"})", phase::Ended{"This meeting has ended", ""}},
      {R"({"state":"In"})", phase::Ended{"You can't join this meeting", "The host didn't let you in."}},
      {R"({"state":""})", phase::Ended{"You can't join this meeting", "The host didn't let you in."}},
      {R"({"state":"refused"})", phase::Ended{"You can't join this meeting", "The host didn't let you in."}},
  };
  MeetingView& view = prejoined_view();
  for (const auto& [answer, expected] : cases) {
    auto entry = api::read_record<api::Entry>(*json::parse(answer));
    ASSERT_TRUE(entry);
    // One view takes the answers in turn, so each also replaces the phase left by the one before,
    // end screens included.
    view.apply_entry(std::move(*entry));
    EXPECT_EQ(view.state().phase, expected) << answer;
  }
}

TEST_F(Joining, TheLobbyIsAskedEvery3SecondsWithTheSameBytes) {
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"waiting","message":"The host will let you in"})"));
  // Used up in this order: a failure that must not stop the loop, a waiting answer with a
  // different text, then admission with a new token and identity.
  server_.on("GET", "/api/m/c1/lobby", Reply::json(R"({"error":"down"})", 500))
      .on("GET", "/api/m/c1/lobby", Reply::json(R"({"state":"waiting","message":"Another text"})"))
      .on("GET", "/api/m/c1/lobby", Reply::json(R"({"state":"in","token":"tok-2","identity":"me-2"})"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Waiting>(view.state().phase); }));

  const auto lobby_asks = [&] { return server_.count("GET", "/api/m/c1/lobby"); };
  // Each round asks at 3,000 ms and no earlier: after 2,900 ms the count is unchanged, and the
  // last 100 ms brings the request.
  for (std::size_t asked = 1; asked <= 3; ++asked) {
    // The timer is set again only once the previous answer has been handled. Advancing the clock
    // before that would lose the time, and the round would fall short of its three seconds.
    ASSERT_TRUE(wait_until([&] { return lobby_timer_armed(); })) << asked;
    clock_->advance(2900ms);
    EXPECT_EQ(lobby_asks(), asked - 1);
    clock_->advance(100ms);
    ASSERT_TRUE(wait_until([&] { return lobby_asks() == asked; })) << asked;
    // The third answer admits the user, so no further timer is set and the waiting screen is gone.
    if (asked < 3) {
      ASSERT_TRUE(wait_until([&] { return lobby_timer_armed(); })) << asked;
      // Another "waiting" text leaves the one shown.
      EXPECT_EQ(view.state().phase, MeetingPhase(phase::Waiting{"The host will let you in"}));
    }
  }
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::InCall>(view.state().phase); }));
  EXPECT_EQ(view.state().identity, "me-2");
  const auto joins = call_->operations("join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].args, (std::vector<std::string>{"ws://127.0.0.1:7880", "tok-2"}));

  std::vector<const test::RecordedRequest*> asks;
  // Kept in a local because asks holds pointers to its elements, which must outlive the loop.
  const auto requests = server_.requests();
  for (const auto& request : requests)
    if (request.path() == "/api/m/c1/lobby") asks.push_back(&request);
  ASSERT_EQ(asks.size(), 3u);
  for (const auto* ask : asks) {
    // Each request is compared with the first, so a failed or changed answer in between must not
    // alter the target, the headers or the empty body.
    EXPECT_EQ(ask->target, asks[0]->target);
    EXPECT_EQ(ask->headers, asks[0]->headers);
    EXPECT_EQ(ask->body, "");
  }
}

}  // namespace
}  // namespace kest::meeting::testing
