// The call's events and the server's in-call messages applied to the view:
// notices, chat, lobby list, roles, reactions, end screens and breakout moves.
#include <gtest/gtest.h>

#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

// Feeds call events and server messages to a view and checks the state they leave behind. Most
// tests hand events straight to on_call_event(), which applies them before it returns, so results
// can be read on the next line; those that use push() go through the call's own channel and have
// to wait. The helper here builds a metadata event from JSON text for the roles and the meeting
// state, and such events drive host rights, the theater and the lobby. Several tests rely on the
// order of events, since some take effect only on a change or only while the view is in a
// particular phase.
call::CallEvent meta_event(const std::string& roles_json, const std::string& state_json = "null",
                           const std::string& passcode = "") {
  call::Meta meta;
  // The default text "null" parses to a JSON null, so an event made from roles alone carries no
  // state object.
  meta.state = call::Json::parse(state_json);
  const call::Json roles = call::Json::parse(roles_json);
  for (const auto& [identity, role] : roles.items()) meta.roles[identity] = role.get<std::string>();
  meta.passcode = passcode;
  return call::CallEvent{call::CallEvent::MetaChanged{std::move(meta)}};
}

class CallEvents : public MeetingTest {};

TEST_F(CallEvents, EachEventRaisesItsNotice) {
  MeetingView& view = in_call_view();
  // Entering goes on after in_call_view() returns, so its microphone step is waited for before the
  // events are applied.
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  // The rows also cover the edges of the wording: an empty "from" is shown as "The host", the
  // identity "me" gets its own sentence, and a count of seconds that is zero or negative is
  // printed as it came.
  const std::pair<call::CallEvent, std::string> cases[] = {
      {call::CallEvent{call::CallEvent::Reconnecting{true}}, "Reconnecting…"},
      {call::CallEvent{call::CallEvent::Reconnecting{false}}, "Connected again."},
      {call::CallEvent{call::CallEvent::ScreenShareEnded{}}, "Screen sharing stopped."},
      {server_event(R"({"type":"suspended"})"), "The host has paused everyone's video, audio and sharing."},
      {server_event(R"({"type":"host","identity":"me","name":"Me"})"), "You are now the host."},
      {server_event(R"({"type":"host","identity":"bob","name":"Bob"})"), "Bob is now the host."},
      {server_event(R"({"type":"muted","what":"camera","from":""})"), "The host stopped your video."},
      {server_event(R"({"type":"muted","what":"mic","from":"Ann"})"), "Ann muted you."},
      {server_event(R"({"type":"muted_all","from":"Ann"})"), "Ann muted everyone."},
      {server_event(R"({"type":"broadcast","from":"","text":"Break at 3"})"), "The host: Break at 3"},
      {server_event(R"({"type":"poll","poll":{}})"), "The host started a poll. Polls are in the web app for now."},
      {server_event(R"({"type":"breakout_closing","seconds":0})"), "Breakout rooms close in 0 seconds."},
      {server_event(R"({"type":"breakout_closing","seconds":-5})"), "Breakout rooms close in -5 seconds."},
      {server_event(R"({"type":"help","from":"Cy"})"), "Cy asks for help in their breakout room."},
  };
  for (const auto& [event, text] : cases) {
    view.on_call_event(event);
    ASSERT_FALSE(view.state().notices.empty());
    // Only the newest notice is compared, as those from earlier rows may still be in the list.
    EXPECT_EQ(view.state().notices.back().text, text);
  }
  const auto before = notice_texts(view);
  // Known types that raise no notice and a type the view doesn't know are treated alike here: the
  // list of notices stays as it was.
  for (const char* quiet : {R"({"type":"rights"})", R"({"type":"poll_results","poll":{}})", R"({"type":"something_new"})"})
    view.on_call_event(server_event(quiet));
  view.on_call_event(call::CallEvent{call::CallEvent::Redraw{}});
  EXPECT_EQ(notice_texts(view), before);
}

// A reconnection may last most of a minute: its notice stays until the call
// is back, other notices come and go beside it, and the stage keeps the
// others' tiles meanwhile.
TEST_F(CallEvents, TheReconnectingNoticeLastsWhileTheCallReconnects) {
  call_->set_remote_participants({{.identity = "bob", .name = "Bob"}});
  MeetingView& view = in_call_view();
  view.refresh_participants();
  // The view counts the user too, so one remote participant makes two.
  ASSERT_EQ(view.state().participants.size(), 2u);

  view.on_call_event(call::CallEvent{call::CallEvent::Reconnecting{true}});
  for (const char* other : {"one", "two", "three"}) view.toast(other);
  // Forty seconds is well past the life of an ordinary notice, so the three others are gone while
  // the reconnecting notice, which doesn't age, remains.
  clock_->advance(40s);
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Reconnecting…"});
  EXPECT_EQ(view.state().participants.size(), 2u);

  view.on_call_event(call::CallEvent{call::CallEvent::Reconnecting{false}});
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Connected again."});
  // The notice that replaces it is an ordinary one and is gone after seven seconds.
  clock_->advance(7s);
  EXPECT_TRUE(view.state().notices.empty());

  view.on_call_event(call::CallEvent{call::CallEvent::Reconnecting{true}});
  // The call can end without ever reconnecting, so the end has to remove the lasting notice
  // itself.
  view.on_call_event(call::CallEvent{call::CallEvent::Ended{"lost"}});
  EXPECT_TRUE(view.state().notices.empty()) << "the end screen still says reconnecting";
}

TEST_F(CallEvents, EventsArriveThroughTheCallsChannelInOrder) {
  MeetingView& view = in_call_view();
  // Pushed into the call's channel rather than handed to the view, so delivery needs the event
  // loop. Both messages set host_ask, and the second must be the one that stays.
  call_->push(server_event(R"({"type":"ask","what":"video","from":"h"})"));
  call_->push(server_event(R"({"type":"ask","what":"unmute","from":"h"})"));
  ASSERT_TRUE(wait_until([&] { return view.state().host_ask == "unmute"; }));
}

TEST_F(CallEvents, ChatMessagesAreUpsertedAndCounted) {
  MeetingView& view = in_call_view();
  const auto chat = [&](const char* type, std::int64_t id, const std::string& from, const std::string& body) {
    view.on_call_event(server_event(R"({"type":")" + std::string(type) + R"(","message":)" + chat_json(id, from, body) + "}"));
  };
  chat("chat", 1, "bob", "one");
  chat("chat", 2, "me", "mine");
  chat("chat_update", 1, "bob", "one, edited");
  chat("chat_update", 3, "bob", "unseen update");
  // Bob's message 1 makes one unread, the user's own message 2 adds none, and the edit of message
  // 1 replaces its text without counting. The update for id 3 finds no such message, so it is
  // added and counted, which gives two unread among three messages.
  EXPECT_EQ(view.state().unread, 2u);
  ASSERT_EQ(view.state().chat.size(), 3u);
  EXPECT_EQ(view.state().chat.messages()[0].body, "one, edited");
  view.state().side_panel = true;
  chat("chat", 4, "bob", "while open");
  // With the side panel open, a new message joins the list but isn't counted as unread.
  EXPECT_EQ(view.state().unread, 2u);
}

TEST_F(CallEvents, BecomingHostLoadsTheLobbyOnce) {
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"waiting":[{"identity":"w1","name":"Wes"}]})"));
  MeetingView& view = in_call_view();
  // Gaining host rights is what triggers the lobby request; cohost is enough for it.
  view.on_call_event(meta_event(R"({"me":"cohost"})"));
  ASSERT_TRUE(wait_until([&] { return view.state().waiting.size() == 1; }));
  EXPECT_EQ(notice_texts(view).back(), "Someone is waiting to be let in.");
  // Going from cohost to host, and then a change to somebody else's role, leave the user with the
  // same rights, so neither asks again.
  view.on_call_event(meta_event(R"({"me":"host"})"));
  view.on_call_event(meta_event(R"({"me":"host","bob":"cohost"})"));
  // The wait is expected to fail: it keeps the loop running for 200 ms so that a repeated request
  // would have time to show up.
  EXPECT_FALSE(wait_until([&] { return server_.count("POST", "/api/m/c1/do") > 1; }, 200ms));
  EXPECT_EQ(sent("/api/m/c1/do"), std::vector<std::string>{R"(POST {"action":"waiting"})"});
  EXPECT_TRUE(view.is_host());
}

TEST_F(CallEvents, TheTheaterOpensTheChatOnce) {
  MeetingView& view = in_call_view();
  // Set by hand to show that opening the chat also clears the unread count.
  view.state().unread = 4;
  view.on_call_event(meta_event("{}", R"({"theater":true})"));
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(true));
  EXPECT_EQ(view.state().unread, 0u);
  // An empty optional stands for no choice made, which makes a second opening visible.
  view.state().side_panel.reset();
  view.on_call_event(meta_event("{}", R"({"theater":false})"));
  view.on_call_event(meta_event("{}", R"({"theater":true})"));
  // Tests that the optional is still empty, not that it holds false: returning to the theater
  // didn't touch the panel.
  EXPECT_FALSE(view.state().side_panel);
}

TEST_F(CallEvents, ActiveSpeakersMarkTheSpeakersAndKeepTheLastOther) {
  MeetingView& view = in_call_view();
  // Bob joined at 5 and Cy at 2, so after the user at index 0 the list holds Cy at 1 and Bob at 2,
  // whatever order they were given in.
  call_->set_remote_participants({{.identity = "bob", .name = "Bob", .joined_at_ms = 5},
                                  {.identity = "cy", .name = "Cy", .joined_at_ms = 2}});
  view.on_call_event(call::CallEvent{call::CallEvent::ParticipantsChanged{}});
  ASSERT_EQ(view.state().participants.size(), 3u);
  EXPECT_EQ(view.state().participants[1].identity, "cy");
  // The user comes first in the list but is passed over as active speaker, which leaves Bob as the
  // first other person. The identity "ghost" matches no participant and does no harm.
  view.on_call_event(call::CallEvent{call::CallEvent::ActiveSpeakers{{"me", "bob", "cy", "ghost"}}});
  EXPECT_EQ(view.state().active_speaker, "bob");
  EXPECT_TRUE(view.state().participants[0].speaking);
  EXPECT_TRUE(view.state().participants[2].speaking);
  // When the user is the only one speaking there is no other to choose, so Bob is kept.
  view.on_call_event(call::CallEvent{call::CallEvent::ActiveSpeakers{{"me"}}});
  EXPECT_EQ(view.state().active_speaker, "bob");
  view.on_call_event(call::CallEvent{call::CallEvent::ActiveSpeakers{}});
  for (const auto& participant : view.state().participants) EXPECT_FALSE(participant.speaking);
}

TEST_F(CallEvents, ReactionsAreCheckedAndRecorded) {
  MeetingView& view = in_call_view();
  const auto reaction = [](const std::string& sender, call::Json value) {
    return call::CallEvent{call::CallEvent::Data{"reaction", std::move(value), sender}};
  };
  // Pins the length limit from both sides: 17 characters are dropped without a trace and 16 are
  // recorded.
  view.on_call_event(reaction("bob", {{"emoji", std::string(17, 'x')}}));
  EXPECT_TRUE(view.state().reactions.empty());
  view.on_call_event(reaction("bob", {{"emoji", std::string(16, 'x')}}));
  EXPECT_EQ(view.state().reactions.at("bob").emoji, std::string(16, 'x'));
  EXPECT_TRUE(view.state().particles.empty());  // not in the theater
  view.on_call_event(meta_event("{}", R"({"theater":true})"));
  // A sender who isn't among the participants still gets particles and a banner, but the banner
  // carries no identity or label.
  view.on_call_event(reaction("ghost", {{"emoji", "👏"}}));
  EXPECT_EQ(view.state().particles.size(), 9u);
  ASSERT_EQ(view.state().banner_queue.size(), 1u);
  EXPECT_EQ(view.state().banner_queue[0], (ReactionBanner{"", "", "👏"}));
  view.on_call_event(call::CallEvent{call::CallEvent::Data{"film", {{"at", 12}}, "bob"}});
  // Film data is kept under its sender's identity, and the whole number 12 is read as a
  // floating-point position.
  EXPECT_EQ(view.state().film_states.at("bob").at, 12.0);
}

TEST_F(CallEvents, EndReasonsAndTheirGuard) {
  // Reasons are matched exactly, including case: "Left" isn't "left", so it gets the
  // connection-lost screen.
  const std::pair<std::string, phase::Ended> cases[] = {
      {"left", {"You left the meeting", ""}},
      {"ended", {"The meeting has ended", "The host ended this meeting for everyone."}},
      {"removed", {"You were removed", "The host removed you from this meeting."}},
      {"elsewhere", {"You joined somewhere else", "This meeting is open in another window or app."}},
      {"lost", {"The connection was lost", "Check your connection, then join again."}},
      {"Left", {"The connection was lost", "Check your connection, then join again."}},
  };
  MeetingView& view = in_call_view();
  for (const auto& [reason, screen] : cases) {
    // Put back for each row because an end is applied only from a running call; without it the
    // first row's screen would stay.
    view.state().phase = phase::InCall{};
    view.on_call_event(call::CallEvent{call::CallEvent::Ended{reason}});
    EXPECT_EQ(view.state().phase, MeetingPhase(screen)) << reason;
  }
  view.state().phase = phase::InCall{};
  view.on_call_event(server_event(R"({"type":"ended"})"));
  // The call's own end follows the server's message and must not replace the more precise screen
  // already shown.
  view.on_call_event(call::CallEvent{call::CallEvent::Ended{"lost"}});
  EXPECT_EQ(std::get<phase::Ended>(view.state().phase).title, "The meeting has ended");
}

TEST_F(CallEvents, MovedToTheWaitingRoomTheUserIsPolledBackIn) {
  // Registered before the move, since polling the lobby is what brings the user back in.
  server_.on("GET", "/api/m/c1/lobby", Reply::json(R"({"state":"in","token":"tok-back","identity":"me"})"));
  MeetingView& view = in_call_view();
  call_->push(server_event(R"({"type":"to_waiting"})"));
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Waiting>(view.state().phase); }));
  EXPECT_EQ(view.state().phase, MeetingPhase(phase::Waiting{"The host moved you to the waiting room."}));
  EXPECT_EQ(view.state().call, nullptr);
  ASSERT_TRUE(call_->wait_for_operation("leave", 5s));
  // The left call's end leaves the waiting screen in place.
  view.on_call_event(call::CallEvent{call::CallEvent::Ended{"left"}});
  EXPECT_TRUE(std::holds_alternative<phase::Waiting>(view.state().phase));
  lobby_cycle("GET", "/api/m/c1/lobby");
  // The first join was the one that entered the call; the second comes from the lobby's answer and
  // must use its new token.
  ASSERT_TRUE(wait_until([&] { return call_->operations("join").size() == 2; }));
  EXPECT_EQ(call_->operations("join")[1].args[1], "tok-back");
}

}  // namespace
}  // namespace kest::meeting::testing
