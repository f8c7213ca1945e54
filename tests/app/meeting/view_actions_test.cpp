// Meeting actions on the wire, their notices and the lobby list's local
// changes.
#include <gtest/gtest.h>

#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

// Sends actions from a prejoined view to a scripted server and checks both ends: the bodies the
// server received, and the notices and waiting list the view then holds. Replies are registered
// before an action is sent. Answers arrive later, so the tests wait before reading what depends on
// them; what is checked straight after send_action is the view's own local change.
class Actions : public MeetingTest {};

TEST_F(Actions, EachActionsBodyGoesOutWithActionLast) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = prejoined_view();
  const std::pair<MeetingAction, std::string> cases[] = {
      {action::admit("w1"), R"({"target":"w1","action":"admit"})"},
      {action::admit_all(), R"({"all":true,"action":"admit"})"},
      {action::deny("w2"), R"({"target":"w2","action":"deny"})"},
      {action::hand(true), R"({"value":true,"action":"hand"})"},
      {action::feedback(""), R"({"value":"","action":"feedback"})"},
      {action::lower_hands(), R"({"action":"lower_hands"})"},
      {action::lower_hand("p1"), R"({"target":"p1","action":"lower_hands"})"},
      {action::mute_all(), R"({"action":"mute_all"})"},
      {action::stop_video("p1"), R"({"what":"video","target":"p1","action":"mute"})"},
      {action::ask_video("p1"), R"({"what":"video","target":"p1","action":"ask"})"},
      {action::spotlight("p1"), R"({"mode":"replace","target":"p1","action":"spotlight"})"},
      {action::set_role("attendee", "p1"), R"({"role":"attendee","target":"p1","action":"role"})"},
      {action::to_waiting("p1"), R"({"target":"p1","action":"to_waiting"})"},
      {action::remove("p1"), R"({"target":"p1","action":"remove"})"},
      {action::setting("chat", "none"), R"({"values":{"chat":"none"},"action":"setting"})"},
  };
  std::vector<std::string> expected;
  for (const auto& [made, body] : cases) {
    // Waiting for exactly one more request before the next send keeps the server's order equal to
    // the order of the cases.
    const std::size_t before = server_.count("POST", "/api/m/c1/do");
    view.send_action(made);
    ASSERT_TRUE(wait_until([&] { return server_.count("POST", "/api/m/c1/do") == before + 1; }));
    expected.push_back("POST " + body);
  }
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(sent("/api/m/c1/do"), expected);
  for (const auto& request : server_.requests())
    if (request.path() == "/api/m/c1/do") EXPECT_EQ(request.header("X-CSRF"), "token-1");
  // Each answer was applied: the last one redraws after its request.
  int redraws = 0;
  QObject::connect(&view, &MeetingView::changed, [&] { ++redraws; });
  view.send_action(action::hand(false));
  ASSERT_TRUE(wait_until([&] { return redraws > 0; }));
  EXPECT_TRUE(view.state().notices.empty());
}

TEST_F(Actions, AFailedAdmitShowsItsErrorAndReloadsTheWaitingList) {
  // Two replies on one route, used in turn: the admit is refused, then the reload gets the list.
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"error":"Only hosts can do that."})", 403))
      .on("POST", "/api/m/c1/do", Reply::json(R"({"waiting":[{"identity":"w1","name":"Wes"}]})"));
  MeetingView& view = prejoined_view();
  // w1 is listed twice on purpose: admitting it must remove both entries.
  view.state().waiting = {{"w1", "Wes"}, {"w2", "Xi"}, {"w1", "Wes again"}};
  view.send_action(action::admit("w1"));
  ASSERT_EQ(view.state().waiting.size(), 1u);
  EXPECT_EQ(view.state().waiting[0].identity, "w2");
  // The server's list replaces the local one, so w1 returns and w2 goes.
  ASSERT_TRUE(wait_until([&] { return view.state().waiting.size() == 1 && view.state().waiting[0].identity == "w1"; }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Only hosts can do that."});
  EXPECT_EQ(sent("/api/m/c1/do").back(), R"(POST {"action":"waiting"})");

  // Checked without waiting: the list empties before any answer.
  view.send_action(action::admit_all());
  EXPECT_TRUE(view.state().waiting.empty());
}

TEST_F(Actions, AnUnreachableServerIsANotice) {
  MeetingView& view = prejoined_view();
  std::string base;
  {
    // The server ends with this block, so only its address is left and nothing answers there when
    // the action is sent.
    FakeKestServer gone;
    base = gone.base();
  }
  view.state().target.client = api::ApiClient(base, {});
  view.send_action(action::hand(true));
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }, 25s));
  EXPECT_EQ(notice_texts(view),
            std::vector<std::string>{"Couldn't reach the server. Check the address and your connection."});
}

}  // namespace
}  // namespace kest::meeting::testing
