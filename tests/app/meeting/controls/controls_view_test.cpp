// The controls over a real meeting view, against the fake Kest server and a
// scripted call: what each control sends, the texts of failures, the leave
// and share rules, the chat and the participants panel with the lobby.
#include "app/meeting/controls/controls_view_fixture.hpp"
#include "app/meeting/stage/frame_texts.hpp"

#include <QApplication>
#include <QLineEdit>

#include "call/video_feed.hpp"

namespace kest::meeting::testing {
namespace {

// The lobby as the server sends it. The second name holds markup, so a test can see that names are
// shown as plain text.
const char* waiting_two = R"({"waiting":[{"identity":"w1","name":"Wendy"},{"identity":"w2","name":"<b>Walt</b>"}]})";

class ControlsView : public ControlsViewTest {};

// The same window is used before and after the role changes, which shows that the bar is drawn
// anew from the view and not fixed when the window is made.
TEST_F(ControlsView, BarFollowsTheViewAndTheCall) {
  MeetingView& view = joined_as("attendee");
  EXPECT_EQ(find("btn-security"), nullptr);
  EXPECT_EQ(texts("btn-leave"), std::vector<std::string>{"Leave"});
  EXPECT_EQ(texts("btn-people").at(0), "Participants " + std::to_string(view.state().participants.size()));
  // The microphone button reads the call's track.
  const bool live_before = texts("btn-mic").at(0) == "Mute";
  press("btn-mic");
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  // The state at the start is read, not assumed: a live microphone must be asked to go off, a
  // muted one to go on.
  EXPECT_EQ(call_->operations("set_microphone").back().args, std::vector<std::string>{live_before ? "false" : "true"});
  // The label follows the call's track, which changes after the press has returned, so the test
  // waits for it.
  ASSERT_TRUE(wait_until([&] { return (texts("btn-mic").at(0) == "Mute") != live_before; }));

  // The meta is replaced on the same view, so the security button appears and Leave turns into End
  // without a new window.
  set_meta(view, "host");
  EXPECT_NE(find("btn-security"), nullptr);
  EXPECT_EQ(texts("btn-leave"), std::vector<std::string>{"End"});
}

// Lobby loads are counted apart from other actions. One comes from becoming host and one from
// opening the participants panel; neither the chat nor closing a panel may add to them.
TEST_F(ControlsView, SidePanelTogglesClearUnreadAndRefreshTheLobbyForHosts) {
  server_.on("POST", "/api/m/c1/do", Reply::json(waiting_two));
  MeetingView& view = joined_as("host");
  // The state is written directly, which redraws nothing by itself; notify() makes the window take
  // up the new count.
  view.state().unread = 12;
  view.notify();
  settle();
  EXPECT_EQ(texts("btn-chat"), (std::vector<std::string>{"Chat", "12"}));
  press("btn-chat");
  // side_panel is an optional bool: true is the chat, false the participants panel and empty means
  // closed.
  EXPECT_EQ(view.state().side_panel, true);
  EXPECT_EQ(view.state().unread, 0u);
  EXPECT_NE(find("chat-panel"), nullptr);
  // Becoming host loaded the lobby once; opening the participants panel again.
  ASSERT_TRUE(wait_until([&] { return lobby_loads() == 1; }));
  press("btn-people");
  // Compares the value, so this says that the participants panel is open, not that the panel is
  // closed.
  EXPECT_EQ(view.state().side_panel, false);
  ASSERT_TRUE(wait_until([&] { return lobby_loads() == 2; }));
  ASSERT_TRUE(wait_until([&] { return find("admit-w2") != nullptr; }));
  EXPECT_EQ(texts("btn-people").back(), "2");
  // Closing the participants panel asks for nothing more.
  press("btn-people");
  // Here the optional itself is tested, so this says that no panel is open.
  EXPECT_FALSE(view.state().side_panel);
  EXPECT_EQ(find("side-panel"), nullptr);
  // Gives a load started by the closing some turns of the event loop to show itself before the
  // count is checked.
  settle();
  EXPECT_EQ(lobby_loads(), 2u);
  // actions_sent() leaves the lobby loads out, so an empty list means that toggling the panels
  // sent no other action.
  EXPECT_TRUE(actions_sent().empty());
}

// The list is checked straight after each press, without waiting for an answer: the person leaves
// the local list as the request goes out.
TEST_F(ControlsView, LobbyAdmitAndDenyShortenTheListAtOnce) {
  // The first answer fills the lobby when the user becomes co-host; the empty object is for
  // requests after it and names no waiting people.
  server_.on("POST", "/api/m/c1/do", Reply::json(waiting_two)).on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = joined_as("cohost");
  press("btn-people");
  ASSERT_TRUE(wait_until([&] { return find("admit-w1") != nullptr; }));
  EXPECT_TRUE(shows("lobby", "<b>Walt</b>"));
  press("admit-w1");
  EXPECT_EQ(view.state().waiting.size(), 1u);
  // The number counts from 1 and skips lobby loads, so the loads made by joining and by opening
  // the panel do not shift it.
  EXPECT_EQ(action_body(1), R"(POST {"target":"w1","action":"admit"})");
  press("deny-w2");
  EXPECT_TRUE(view.state().waiting.empty());
  EXPECT_EQ(action_body(2), R"(POST {"target":"w2","action":"deny"})");
  settle();
  // With nobody waiting the whole lobby section goes, not just its rows.
  EXPECT_EQ(find("lobby"), nullptr);
  // These two buttons act on the whole meeting, so their bodies carry no target.
  press("mute-all");
  EXPECT_EQ(action_body(3), R"(POST {"action":"mute_all"})");
  press("lower-hands");
  EXPECT_EQ(action_body(4), R"(POST {"action":"lower_hands"})");
}

TEST_F(ControlsView, AdmitAllAndAGuestsPanel) {
  server_.on("POST", "/api/m/c1/do", Reply::json(waiting_two)).on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = joined_as("host");
  press("btn-people");
  ASSERT_TRUE(wait_until([&] { return find("admit-all") != nullptr; }));
  press("admit-all");
  // One request with "all" in place of a target, not one for each waiting person.
  EXPECT_EQ(action_body(1), R"(POST {"all":true,"action":"admit"})");
  EXPECT_TRUE(view.state().waiting.empty());

  // A guest sees no lobby, host buttons or menus, however long the list.
  view.state().waiting = {{"w9", "Nine"}};
  // Besides changing the role this redraws the window, which the direct write to the waiting list
  // above does not do.
  set_meta(view, "attendee");
  EXPECT_EQ(find("lobby"), nullptr);
  EXPECT_EQ(find("mute-all"), nullptr);
  EXPECT_NE(find("invite"), nullptr);
  press("invite");
  // The copied link is the server's base address followed by /j/ and the meeting's id.
  EXPECT_EQ(copied_, std::vector<std::string>{server_.base() + "/j/c1"});
}

// A press sends the opposite of what the meta holds: locked goes from true to false, and share
// from host to all. Both requests are refused, so the meta must stay as it was.
TEST_F(ControlsView, SecurityRowsSendOneSettingAndShowRefusals) {
  // The first answer is the lobby's, loaded when the user becomes host.
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"waiting":[]})"))
      .on("POST", "/api/m/c1/do", Reply::json(R"({"error":"Only a host can change that."})", 403))
      .on("POST", "/api/m/c1/do", Reply::json(R"({"error":"boom"})", 500));
  MeetingView& view = joined_as("host", {{"locked", true}, {"share", "host"}});
  press("btn-security");
  ASSERT_TRUE(view.state().open_menu);
  press("locked");
  // The menu closes with the press, before the server has answered.
  EXPECT_FALSE(view.state().open_menu);
  EXPECT_EQ(action_body(1), R"(POST {"values":{"locked":false},"action":"setting"})");
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  // The notice is the error text from the server's answer, for the 403 here and for the 500 below
  // alike.
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Only a host can change that."});
  press("btn-security");
  press("share");
  EXPECT_EQ(action_body(2), R"(POST {"values":{"share":"all"},"action":"setting"})");
  ASSERT_TRUE(wait_until([&] { return view.state().notices.size() == 2; }));
  EXPECT_EQ(notice_texts(view).back(), "boom");
  // The rows still show what the meeting state holds.
  press("btn-security");
  // The tick is an Icon inside the row. It is still there because the refused request did not
  // touch the locked value in the meta.
  EXPECT_NE(find("locked")->findChild<ui::Icon*>(), nullptr);
}

// The hand request stays open to the end of the test, so whatever waited for its answer before
// going on would fail here.
TEST_F(ControlsView, AnActionNeverAnsweredLeavesNothingStuck) {
  server_.on("POST", "/api/m/c1/do", Reply::never_answer());
  MeetingView& view = joined_as("host");
  press("btn-react");
  press("hand");
  EXPECT_FALSE(view.state().open_menu);
  // The hand starts lowered, so the first press asks for true.
  EXPECT_EQ(action_body(1), R"(POST {"value":true,"action":"hand"})");
  // The window goes on: another menu opens and closes.
  press("btn-more");
  EXPECT_TRUE(view.state().open_menu);
  press("more-invite");
  EXPECT_FALSE(view.state().open_menu);
  // Exactly one notice: the pending request has added none of its own.
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Invite link copied"});
}

// Walks through the rows of Bob's menu as a host, then takes Bob out of the call while his menu is
// open.
TEST_F(ControlsView, ParticipantMenuFromThePanel) {
  server_.on("POST", "/api/m/c1/do", Reply::json(R"({"waiting":[]})")).on("POST", "/api/m/c1/do", Reply::json("{}"));
  call_->set_remote_participants({{.identity = "bob", .name = "Bob", .attributes = {{"hand", "1"}}, .joined_at_ms = 5}});
  MeetingView& view = joined_as("host");
  // The scripted call now lists Bob; the event tells the view that the participants have changed.
  view.on_call_event(call::CallEvent{call::CallEvent::ParticipantsChanged{}});
  press("btn-people");
  ASSERT_TRUE(wait_until([&] { return find("pm-bob") != nullptr; }));
  // The user's own row has no menu button, so a host cannot open this menu on themselves.
  EXPECT_EQ(find("pm-" + QString::fromStdString(view.state().identity)), nullptr);
  struct Row {
    const char* id;
    const char* body;
  };
  // Each row gives the id to press and the exact body it must send. The order of the keys counts
  // too, since the bodies are compared as text.
  const Row rows[] = {
      {"pm-ask", R"(POST {"what":"unmute","target":"bob","action":"ask"})"},
      {"pm-ask-video", R"(POST {"what":"video","target":"bob","action":"ask"})"},
      {"pm-spotlight", R"(POST {"mode":"replace","target":"bob","action":"spotlight"})"},
      {"pm-lower", R"(POST {"target":"bob","action":"lower_hands"})"},
      {"pm-host", R"(POST {"role":"host","target":"bob","action":"role"})"},
      {"pm-cohost", R"(POST {"role":"cohost","target":"bob","action":"role"})"},
      {"pm-waiting", R"(POST {"target":"bob","action":"to_waiting"})"},
      {"pm-remove", R"(POST {"target":"bob","action":"remove"})"},
  };
  std::size_t n = 0;
  for (const Row& row : rows) {
    // A press on a row closes the menu, so it is opened again for each one.
    press("pm-bob");
    ASSERT_TRUE(view.state().open_menu);
    EXPECT_EQ(view.state().open_menu->first, (OpenMenu{OpenMenu::Kind::Participant, "bob"}));
    press(row.id);
    EXPECT_FALSE(view.state().open_menu) << row.id;
    // The count goes up by one per row, so a row that sent two requests would shift the bodies and
    // fail at the row after it.
    EXPECT_EQ(action_body(++n), row.body);
  }
  // Bob leaves while his menu is open: an empty panel, closed by the backdrop.
  press("pm-bob");
  call_->set_remote_participants({});
  view.on_call_event(call::CallEvent{call::CallEvent::ParticipantsChanged{}});
  settle();
  auto* layer = window_->findChild<MenuLayer*>("menu-layer");
  ASSERT_NE(layer, nullptr);
  // Without Bob the menu has no content to give it a width, yet the panel keeps 200 pixels.
  EXPECT_EQ(layer->panel()->width(), 200);
  // The corner of the layer lies outside the panel, so the click lands on the backdrop.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(view.state().open_menu);
}

// A reaction travels as a data packet through the call, while feedback is a meeting action sent to
// the server.
TEST_F(ControlsView, ReactionsSendTheDataPacketHandAndFeedback) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = joined_as("attendee", {{"reactions", false}});
  press("btn-react");
  press("react-1");
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"The host has turned reactions off."});
  EXPECT_FALSE(view.state().open_menu);
  // A reaction that is turned off is answered with a notice on this side, and nothing goes out to
  // the others.
  EXPECT_TRUE(call_->operations("send_data").empty());
  // The new state replaces the old one as a whole, so the "reactions" setting that was false is
  // gone and reactions work again.
  set_meta(view, "attendee", {{"theater", true}});
  press("btn-react");
  ASSERT_NE(find("react-9"), nullptr);
  press("react-9");
  ASSERT_TRUE(call_->wait_for_operation("send_data", 5s));
  // The arguments are the packet's topic, the JSON with the emoji, and a flag that is false here.
  EXPECT_EQ(call_->operations("send_data")[0].args,
            (std::vector<std::string>{"reaction", "{\"emoji\":\"\U0001F37F\"}", "false"}));
  press("btn-react");
  press("fb-slow");
  // Still the first action on the server, although two reactions were pressed before it: those
  // made no request.
  EXPECT_EQ(action_body(1), R"(POST {"value":"slow","action":"feedback"})");
}

TEST_F(ControlsView, LeaveRules) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  // An attendee who is not asked first leaves at once and the window closes.
  MeetingView& view = joined_as("attendee", nullptr, config_json(R"(,"prefs":{"confirm_leave":false})"));
  ASSERT_FALSE(view.state().choices.confirm_leave);
  press("btn-leave");
  // Closing may delete the window or just hide it. The QPointer turns null in the first case, so
  // either outcome passes.
  EXPECT_TRUE(window_.isNull() || !window_->isVisible());
  // The leave request still reaches the server although the window is already closed.
  EXPECT_EQ(action_body(1), R"(POST {"action":"leave"})");
}

// Here confirm_leave is off as well, but the menu opens all the same: a co-host has to choose
// between leaving and ending the meeting.
TEST_F(ControlsView, ACohostGetsTheLeaveMenuAndEndsForAll) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& view = joined_as("cohost", nullptr, config_json(R"(,"prefs":{"confirm_leave":false})"));
  // Unlike the host's button, which reads End, a co-host's reads Leave, although the menu behind
  // it offers both.
  EXPECT_EQ(texts("btn-leave"), std::vector<std::string>{"Leave"});
  press("btn-leave");
  ASSERT_TRUE(view.state().open_menu);
  EXPECT_NE(find("end-all"), nullptr);
  press("end-all");
  EXPECT_TRUE(window_.isNull() || !window_->isVisible());
  EXPECT_EQ(action_body(1), R"(POST {"action":"end"})");
}

// In theater the button opens a menu with a film and the screen to choose from; while sharing it
// stops the share, and outside theater it starts one directly.
TEST_F(ControlsView, ShareRules) {
  MeetingView& view = joined_as("attendee", {{"theater", true}});
  EXPECT_EQ(texts("btn-share").at(0), "Share");
  press("btn-share");
  ASSERT_TRUE(view.state().open_menu);
  EXPECT_EQ(view.state().open_menu->first.kind, OpenMenu::Kind::Share);
  int films = 0;
  // The callback runs during the press below, so the check inside it sees the state at the moment
  // the film is chosen.
  window_->controls().set_play_film([&] {
    // The menu is closed before any file dialog opens.
    EXPECT_FALSE(view.state().open_menu);
    ++films;
  });
  press("share-film");
  EXPECT_EQ(films, 1);
  press("btn-share");
  press("share-screen");
  ASSERT_TRUE(call_->wait_for_operation("share_screen", 5s));
  // The label follows the call's share, so the test waits for it. Pressing sooner would not yet
  // mean stop.
  ASSERT_TRUE(wait_until([&] { return texts("btn-share").at(0) == "Stop share"; }));
  // While a share runs the press stops it, even in theater, without opening the menu first.
  press("btn-share");
  ASSERT_TRUE(call_->wait_for_operation("stop_screen_share", 5s));
  // Outside theater the button shares at once.
  set_meta(view, "attendee", nullptr);
  ASSERT_TRUE(wait_until([&] { return texts("btn-share").at(0) == "Share screen"; }));
  press("btn-share");
  EXPECT_FALSE(view.state().open_menu);
  // The 2 asks for the second share_screen; the first one was recorded in the theater part and
  // would satisfy a plain wait at once.
  ASSERT_TRUE(call_->wait_for_operation("share_screen", 5s, 2));
}

TEST_F(ControlsView, ChatSendsTrimmedTextAndAFailedOneComesBack) {
  // The first message is accepted and comes back with its id; the second is refused with 413.
  server_.on("POST", "/api/m/c1/chat", Reply::json(R"({"message":)" + chat_json(7, "Ann", "hello") + "}"))
      .on("POST", "/api/m/c1/chat", Reply::json(R"({"error":"Too long."})", 413));
  MeetingView& view = joined_as("attendee");
  press("btn-chat");
  auto* input = window_->findChild<QLineEdit*>("chat-input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->placeholderText(), "Message everyone");
  // Spaces alone are not a message: nothing is sent, and the input keeps them as typed.
  input->setText("   ");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(input->text(), "   ");
  input->setText("  hello ");
  QTest::keyClick(input, Qt::Key_Return);
  // The input is emptied as the message goes out, not when the server answers.
  EXPECT_EQ(input->text(), "");
  ASSERT_TRUE(wait_until([&] { return view.state().chat.size() == 1; }));
  // The spaces around the text are gone from the body, while the label drawn later comes from the
  // server's answer.
  EXPECT_EQ(sent("/api/m/c1/chat").back(), R"(POST {"to":"everyone","body":"hello"})");
  settle();
  EXPECT_EQ(window_->findChildren<ui::Label*>("chat-body").size(), 1);

  // 100,000 characters: refused by the server, back in the empty input.
  const QString long_text(100'000, QChar('x'));
  // The text is far longer than the server takes, and it has to come back whole.
  input->setText(long_text);
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Too long."});
  // Compares lengths, which keeps a failure readable. The letter x needs no escape in JSON, so the
  // body is the empty request plus one byte for each of the 100,000 characters.
  EXPECT_EQ(sent("/api/m/c1/chat").back().size(), std::string(R"(POST {"to":"everyone","body":""})").size() + 100'000);
  settle();
  // The input is looked up again, so the check holds for whichever widget the window shows after
  // the redraw.
  EXPECT_EQ(window_->findChild<QLineEdit*>("chat-input")->text().size(), 100'000);
  // Closing and opening the panel keeps the unsent text.
  press("panel-close");
  press("btn-chat");
  EXPECT_EQ(window_->findChild<QLineEdit*>("chat-input")->text().size(), 100'000);
}

// Video redraws the screen many times while someone types. The panel, the bar and the menu layer
// must stay the same widgets through that, as a replaced input would lose its focus, its text and
// its selection.
TEST_F(ControlsView, ChatInputKeepsFocusTextAndSelectionWhileFramesArrive) {
  auto camera = std::make_shared<call::VideoFeed>();
  // The feed and Bob's camera publication share the id TR_cam, which is what ties the pictures
  // stored below to his tile.
  call_->set_video_feed("TR_cam", camera);
  call_->set_remote_participants(
      {{.identity = "bob", .name = "Bob", .publications = {{.sid = "TR_cam", .source = call::TrackSource::Camera}}}});
  MeetingView& view = joined_as("attendee");
  // Makes the view take in Bob, who was scripted before it joined.
  view.refresh_participants();
  press("btn-chat");
  // The menu is opened as well, so that the layer can be checked for staying the same widget.
  press("btn-more");
  auto* input = window_->findChild<QLineEdit*>("chat-input");
  ASSERT_NE(input, nullptr);
  // A widget gets the keyboard focus only in the active window, so the window has to be active
  // before setFocus().
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
  input->setFocus();
  QTest::keyClicks(input, "half a thought");
  // One character from position 5, counted from 0: in "half a thought" that is the single letter
  // a.
  input->setSelection(5, 1);
  QWidget* panel = find("side-panel");
  QWidget* bar = find("toolbar");
  QWidget* layer = find("menu-layer");
  ASSERT_NE(layer, nullptr);

  // Each picture redraws the screen.
  for (std::uint64_t frame = 1; frame <= 5; ++frame) {
    // 64 by 36 pixels of 4 bytes each. The fill grows by 40 per picture up to 200, so the pictures
    // differ and the value still fits in a byte.
    camera->store(call::Picture{std::vector<std::uint8_t>(64 * 36 * 4, static_cast<std::uint8_t>(frame * 40)), 64, 36});
    // Moves the test's clock on by 33 ms, about the gap between pictures at 30 a second.
    clock_->advance(33ms);
    settle();
    ASSERT_TRUE(view.state().feeds.contains("bob:cam"));
    // Confirms that each picture was taken up. Without this the checks below could pass simply
    // because nothing was redrawn.
    ASSERT_EQ(view.state().feeds.at("bob:cam").count, frame);
  }
  // Compares addresses: an equal panel built anew would fail here.
  EXPECT_EQ(find("side-panel"), panel);
  EXPECT_EQ(find("toolbar"), bar);
  EXPECT_EQ(find("menu-layer"), layer);
  EXPECT_EQ(QApplication::focusWidget(), input);
  EXPECT_EQ(input->text(), "half a thought");
  EXPECT_EQ(input->selectedText(), "a");

  // A message comes in: its row is added, the input is left alone.
  view.on_call_event(server_event(R"({"type":"chat","message":)" + chat_json(3, "Bob", "hi") + "}"));
  settle();
  // The new row is in the panel although the panel widget has not been replaced.
  EXPECT_EQ(window_->findChildren<ui::Label*>("chat-body").size(), 1);
  // Someone joins: the bar shows the new count, the panel stays as it is.
  const std::size_t before = view.state().participants.size();
  // The call replaces its whole list, so Bob is given again with the same camera; leaving him out
  // would mean that he had left.
  call_->set_remote_participants(
      {{.identity = "bob", .name = "Bob", .publications = {{.sid = "TR_cam", .source = call::TrackSource::Camera}}},
       {.identity = "cy", .name = "Cy"}});
  view.on_call_event(call::CallEvent{call::CallEvent::ParticipantsChanged{}});
  // (The bar replaced goes at the next turn of the event loop.)
  ASSERT_TRUE(wait_until([&] { return texts("btn-people").at(0) == "Participants " + std::to_string(before + 1); }));
  EXPECT_EQ(find("side-panel"), panel);
  EXPECT_EQ(QApplication::focusWidget(), input);
  EXPECT_EQ(input->text(), "half a thought");
  EXPECT_EQ(input->selectedText(), "a");
}

// Chat text comes from other people and may hold markup or bytes that are not UTF-8; the label
// must show both literally, with bad bytes replaced.
TEST_F(ControlsView, ReceivedChatIsPlainTextAndRepairedAndChatOffHidesTheInput) {
  MeetingView& view = joined_as("attendee", {{"chat", "none"}});
  // The bytes ff and fe cannot occur in UTF-8. Each becomes one replacement character, so the
  // expected text has two of them.
  const std::string broken = "bad \xff\xfe bytes <script>x</script>";
  api::ChatMessage incoming;
  incoming.id = 9;
  incoming.from_name = "<b>Eve</b>";
  incoming.to = "everyone";
  incoming.body = broken;
  incoming.at = "2026-01-01T00:00:00Z";
  // Put straight into the log before the panel opens, so the text reaches the label without
  // passing through a server message.
  view.state().chat.upsert(incoming);
  press("btn-chat");
  auto bodies = window_->findChildren<ui::Label*>("chat-body");
  ASSERT_EQ(bodies.size(), 1);
  EXPECT_EQ(bodies[0]->text(), QString::fromUtf8("bad \uFFFD\uFFFD bytes <script>x</script>"));
  // With chat set to none an attendee can still read but not write: a line with the id chat-off
  // stands in place of the input.
  EXPECT_EQ(find("chat-input"), nullptr);
  EXPECT_NE(find("chat-off"), nullptr);
  // The same setting leaves a co-host the input.
  set_meta(view, "cohost", {{"chat", "none"}});
  EXPECT_NE(find("chat-input"), nullptr);
}

// Shows that the list is read when the menu opens, that nothing stored means the first device is
// ticked, and that a choice is both applied to the call and stored.
TEST_F(ControlsView, MicrophoneMenuListsTheCallsDevicesAndStoresTheChoice) {
  audio_->set_devices(call::PlatformAudio::Direction::Recording, {{"kest_null_source", "Null source"}, {"index:1", "Headset"}});
  audio_->set_devices(call::PlatformAudio::Direction::Playout, {{"kest_null_sink", "Null sink"}});
  MeetingView& view = joined_as("attendee");
  press("caret-mic");
  // The devices are listed on another thread, so the rows come some time after the menu itself.
  ASSERT_TRUE(wait_until([&] { return find("mic-1") != nullptr; }));
  EXPECT_NE(find("mic-0")->findChild<ui::Icon*>(), nullptr);  // nothing stored: the first
  // The headset goes away: the menu lists what is there as it opens again.
  audio_->set_devices(call::PlatformAudio::Direction::Recording, {{"kest_null_source", "Null source"}});
  // The first press closes the open menu and the second opens it again, which is what reads the
  // devices anew.
  press("caret-mic");
  EXPECT_FALSE(view.state().open_menu);
  press("caret-mic");
  // Both halves are needed: mic-0 shows that the list has arrived, and the missing mic-1 that it
  // is the new one.
  ASSERT_TRUE(wait_until([&] { return find("mic-0") != nullptr && find("mic-1") == nullptr; }));
  press("spk-0");
  EXPECT_FALSE(view.state().open_menu);
  ASSERT_TRUE(wait_until([&] { return store::Store::prefs().speaker == "kest_null_sink"; }));
  // Choosing a speaker selects just the playout device; no recording device is touched.
  EXPECT_EQ(audio_->selections(), std::vector<std::string>{"playout kest_null_sink"});
  press("caret-mic");
  ASSERT_TRUE(wait_until([&] { return find("spk-0") != nullptr; }));
  // Now the tick comes from the stored choice and no longer from the fallback to the first.
  EXPECT_NE(find("spk-0")->findChild<ui::Icon*>(), nullptr);
}

// Renders come with every video frame: an open device menu lists the
// devices once, as it opens, and never on the UI thread.
TEST_F(ControlsView, AnOpenDeviceMenuListsOnceAndOffTheUiThread) {
  audio_->set_devices(call::PlatformAudio::Direction::Recording, {{"a", "A"}, {"b", "B"}});
  MeetingView& view = joined_as("attendee");
  press("caret-mic");
  ASSERT_TRUE(wait_until([&] { return find("mic-1") != nullptr; }));
  const auto listed = audio_->listing_threads();
  // ScriptedAudio records the thread in device_count and not in device_at, so there is one entry
  // per direction however many devices it has.
  ASSERT_EQ(listed.size(), 2u);  // the microphones and the speakers
  for (const auto thread : listed) EXPECT_NE(thread, std::this_thread::get_id());
  QWidget* layer = find("menu-layer");
  // Twenty redraws stand in for video frames. Neither the number of listings nor the layer widget
  // may change through them.
  for (int frame = 0; frame < 20; ++frame) {
    view.notify();
    settle();
  }
  EXPECT_EQ(audio_->listing_threads().size(), listed.size());
  EXPECT_EQ(find("menu-layer"), layer);

  // Atomic because the camera list is called on a worker thread while the test reads the results
  // on its own.
  std::atomic<int> camera_lists = 0;
  std::atomic<bool> on_ui_thread = false;
  const std::thread::id ui_thread = std::this_thread::get_id();
  delete window_.data();
  // The open menu belongs to the view, which outlives the window; left set, it would show up again
  // in the new one.
  view.state().open_menu.reset();
  window_ = new ControlsWindow(view, [&] {
    ++camera_lists;
    if (std::this_thread::get_id() == ui_thread) on_ui_thread = true;
    return cameras_;
  });
  settle();
  press("caret-cam");
  ASSERT_TRUE(wait_until([&] { return find("cam-1") != nullptr; }));
  for (int frame = 0; frame < 20; ++frame) {
    view.notify();
    settle();
  }
  // One listing for the opening, and none for the twenty redraws after it.
  EXPECT_EQ(camera_lists.load(), 1);
  EXPECT_FALSE(on_ui_thread.load());
}

// The device refused the choice: the refusal is shown, the old choice stays.
TEST_F(ControlsView, ARefusedDeviceIsShownAndTheOldChoiceKept) {
  audio_->set_devices(call::PlatformAudio::Direction::Recording, {{"a", "A"}, {"b", "B"}});
  MeetingView& view = joined_as("attendee");
  press("caret-mic");
  ASSERT_TRUE(wait_until([&] { return find("mic-1") != nullptr; }));
  // Keeps the drawn row, which goes on offering device b after it has been taken from the list.
  QWidget* row = find("mic-1");
  // Gone between the drawing and the click.
  audio_->set_devices(call::PlatformAudio::Direction::Recording, {{"a", "A"}});
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  settle();
  EXPECT_FALSE(view.state().open_menu);
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  // The notice is the text that ScriptedAudio returns for a device it does not list.
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"no such device"});
  // The attempt is recorded before the check for the device, so a refused selection is listed here
  // too.
  EXPECT_EQ(audio_->selections(), std::vector<std::string>{"recording b"});
  // Storing waits for the device to accept, so after the refusal there is still no stored
  // microphone.
  EXPECT_EQ(store::Store::prefs().microphone, std::nullopt);
  press("caret-mic");
  ASSERT_TRUE(wait_until([&] { return find("mic-0") != nullptr; }));
  // With nothing stored the first device carries the tick, as it did before the failed choice.
  EXPECT_NE(find("mic-0")->findChild<ui::Icon*>(), nullptr);
}

// A choice made while the camera runs restarts it with the new device; one made while it is off
// waits in the preferences.
TEST_F(ControlsView, CameraMenuSwitchesARunningCameraAndMirrors) {
  MeetingView& view = joined_as("attendee");
  // The camera must be running before its starts are counted, or its own first start could be
  // taken for the switch.
  ASSERT_TRUE(wait_until([&] { return call_->camera().has_value(); }));
  press("caret-cam");
  ASSERT_TRUE(wait_until([&] { return find("cam-1") != nullptr; }));
  const int starts = camera_starts_.load();
  press("cam-1");
  EXPECT_EQ(store::Store::prefs().camera, "/dev/video7");
  // Exactly one more start: the switch opens the new camera once.
  ASSERT_TRUE(wait_until([&] { return camera_starts_.load() == starts + 1; }));
  // The stored value is read first, so the test holds for either default. The second toggle brings
  // it back.
  const bool mirror = store::Store::prefs().mirror;
  press("caret-cam");
  press("mirror");
  EXPECT_EQ(store::Store::prefs().mirror, !mirror);
  press("caret-cam");
  press("mirror");
  EXPECT_EQ(store::Store::prefs().mirror, mirror);
  // With the camera off a choice is only stored.
  press("btn-cam");
  // Turning the camera off takes effect after the press, and choosing sooner could still count as
  // a switch of a running camera.
  ASSERT_TRUE(wait_until([&] { return !call_->camera().has_value(); }));
  press("caret-cam");
  ASSERT_TRUE(wait_until([&] { return find("cam-0") != nullptr; }));
  press("cam-0");
  EXPECT_EQ(store::Store::prefs().camera, "fake");
  settle();
  // The count has not moved since the switch, so choosing with the camera off started nothing.
  EXPECT_EQ(camera_starts_.load(), starts + 1);
  // No camera left: the menu says so as it opens.
  cameras_.clear();
  // The window asks for cameras_ through a callback, so the emptied list is seen at this opening.
  press("caret-cam");
  ASSERT_TRUE(wait_until([&] { return shows("menu-panel", "No camera found"); }));
  EXPECT_EQ(find("cam-0"), nullptr);
}

// The quality and view menus are opened through toggle_menu with a given anchor, which needs no
// button to press.
TEST_F(ControlsView, QualityViewAndMoreMenus) {
  MeetingView& view = joined_as("attendee");
  window_->controls().toggle_menu({OpenMenu::Kind::Quality, {}}, {600, 700});
  settle();
  // The row for level 0 is ticked before anything has been chosen.
  EXPECT_NE(find("quality-0")->findChild<ui::Icon*>(), nullptr);
  press("quality-2");
  // The row's number is the level sent: quality-2 ends as Low in the call.
  EXPECT_EQ(call_->quality(), call::Quality::Low);
  window_->controls().toggle_menu({OpenMenu::Kind::View, {}}, {1200, 20});
  settle();
  press("Speaker");
  EXPECT_TRUE(view.state().speaker_view);
  press("btn-more");
  press("more-hide-self");
  // Both hide settings have to arrive in two places: in the view, for this meeting, and in the
  // stored preferences.
  EXPECT_TRUE(view.state().hide_self);
  EXPECT_TRUE(store::Store::prefs().hide_self);
  press("btn-more");
  press("more-hide-novideo");
  EXPECT_TRUE(view.state().hide_non_video);
  EXPECT_TRUE(store::Store::prefs().hide_no_video);
}

// The topic set by the fixture holds markup, which has to appear as typed.
TEST_F(ControlsView, InfoMenuShowsTheMeetingAsPlainText) {
  joined_as("attendee");
  window_->controls().toggle_menu({OpenMenu::Kind::Info, {}}, {20, 20});
  settle();
  const auto shown = texts("menu-panel");
  EXPECT_EQ(shown.at(0), "Weekly <b>sync</b>");
  EXPECT_NE(std::ranges::find(shown, "c1"), shown.end());  // the config's pretty id
  EXPECT_NE(std::ranges::find(shown, server_.base()), shown.end());
  // The menu leaves the passcode line out here and does not show it empty.
  EXPECT_EQ(std::ranges::find(shown, "Passcode"), shown.end());
}

// Presses where `id` lies as a pointer would: the press goes to whatever is
// on top there, an open menu's backdrop too.
void press_on_top(QWidget* window, const QString& id) {
  // Unlike press(), which sends the click to the named widget even when a menu lies over it, this
  // finds out what is on top at that point.
  QWidget* widget = window->findChild<QWidget*>(id);
  ASSERT_NE(widget, nullptr) << id.toStdString();
  const QPoint at = widget->mapTo(window, widget->rect().center());
  // childAt() gives the topmost visible child, which is the menu layer while its backdrop covers
  // the opener.
  QWidget* top = window->childAt(at);
  ASSERT_NE(top, nullptr);
  QCursor::setPos(window->mapToGlobal(at));
  // The click needs a position inside the receiving widget, so the window's point is mapped into
  // it.
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(window, at));
  for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
}

TEST_F(ControlsView, APressOnAnotherMenusOpenerSwitchesMenusInOneClick) {
  MeetingView& view = joined_as("attendee");
  // Empty when no menu is open, so one comparison covers both the kind and the absence of a menu.
  const auto open_kind = [&] { return view.state().open_menu ? std::optional(view.state().open_menu->first.kind) : std::nullopt; };
  press("caret-cam");
  ASSERT_EQ(open_kind(), OpenMenu::Kind::Camera);
  ASSERT_NE(find("menu-layer"), nullptr);
  // The click lands on the camera menu's backdrop, yet the microphone's menu is open after it: one
  // click closes the old menu and opens the new.
  press_on_top(window_, "caret-mic");
  EXPECT_EQ(open_kind(), OpenMenu::Kind::Mic);
  press_on_top(window_, "btn-react");
  EXPECT_EQ(open_kind(), OpenMenu::Kind::Reactions);
  press_on_top(window_, "info");
  EXPECT_EQ(open_kind(), OpenMenu::Kind::Info);
  // Its own opener closes a menu, as the backdrop does.
  press_on_top(window_, "info");
  EXPECT_EQ(open_kind(), std::nullopt);
  // Anything else under the backdrop only closes the menu.
  press("btn-more");
  press_on_top(window_, "btn-chat");
  EXPECT_EQ(open_kind(), std::nullopt);
  // The press on the chat button was used up by closing the menu, so the panel did not open. A
  // second press would be needed.
  EXPECT_FALSE(view.state().side_panel);
}

TEST_F(ControlsView, AMenuOpenWhenTheCallEndsGoesWithIt) {
  MeetingView& view = joined_as("attendee");
  press("btn-more");
  ASSERT_NE(find("menu-layer"), nullptr);
  // The end comes from the call and not from a press, so the menu gets no click that would close
  // it.
  view.on_call_event(call::CallEvent{call::CallEvent::Ended{"ended"}});
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::Ended>(view.state().phase); }));
  settle();
  // The state and the widgets are both checked: a menu left in the state could be drawn again
  // later.
  EXPECT_FALSE(view.state().open_menu);
  EXPECT_EQ(find("menu-layer"), nullptr);
  EXPECT_EQ(find("menu-panel"), nullptr);
}

TEST_F(ControlsView, AltShortcutsActWhileTheChatInputHasTheFocus) {
  MeetingView& view = joined_as("attendee");
  press("btn-chat");
  auto* input = window_->findChild<QLineEdit*>("chat-input");
  ASSERT_NE(input, nullptr);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
  input->setFocus();
  ASSERT_TRUE(wait_until([&] { return input->hasFocus(); }));
  // Joining sets the microphone once by itself. The test waits for that first, or it could be
  // counted as the shortcut's toggle.
  ASSERT_TRUE(call_->wait_for_operation("set_microphone", 5s));
  const std::size_t toggles = call_->operations("set_microphone").size();
  // The plain letter a goes into the text; just the one pressed with Alt is a shortcut.
  QTest::keyClicks(input, "ah");
  QTest::keyClick(input, Qt::Key_A, Qt::AltModifier);
  // One more operation exactly, so neither the typed a nor a doubled shortcut has toggled the
  // microphone.
  ASSERT_TRUE(wait_until([&] { return call_->operations("set_microphone").size() == toggles + 1; }));
  EXPECT_EQ(input->text(), "ah");
  QTest::keyClick(input, Qt::Key_U, Qt::AltModifier);
  // The shortcut switches from the chat to the participants panel; false is that panel, not a
  // closed one.
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(false));
  EXPECT_EQ(input->text(), "ah");
}

// The clock's second changes only its text: the chips stay the widgets
// they were, so a press and its release land on the same one.
TEST_F(ControlsView, TheTopBarKeepsItsWidgetsAsTheClockRuns) {
  MeetingView& view = joined_as("attendee");
  // Replaced widgets linger hidden until their deletion: the shown one counts.
  const auto shown = [&](const char* id) -> QWidget* {
    // An id may be found twice for a moment, once on the old widget and once on its successor, so
    // the first visible one is taken.
    for (QWidget* widget : window_->findChildren<QWidget*>(id))
      if (widget->isVisible()) return widget;
    return nullptr;
  };
  // A QPointer turns null when its widget is deleted, so the check in the loop shows that the
  // chips have survived the changes.
  QPointer<QWidget> info = shown("info");
  QPointer<QWidget> layout_chip = shown("view");
  ASSERT_NE(info, nullptr);
  auto clock_text = [&] {
    auto* clock = static_cast<ui::Label*>(shown("meeting-clock"));
    return clock ? clock->text().toStdString() : std::string("<none>");
  };
  // Two starts a year apart force a different clock text without waiting for time to pass.
  for (const char* started : {"2020-01-01T00:00:00Z", "2021-01-01T00:00:00Z"}) {
    // Copied from the present meta, so that just the start changes and the chips have no other
    // reason to be redrawn.
    call::Meta meta = view.state().meta;
    meta.started = started;
    view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{std::move(meta)}});
    settle();
    EXPECT_EQ(clock_text(), meeting_clock_text(started, std::chrono::system_clock::now())) << started;
    ASSERT_TRUE(info && layout_chip);
    EXPECT_TRUE(info->isVisible());
    EXPECT_TRUE(layout_chip->isVisible());
  }
}

}  // namespace
}  // namespace kest::meeting::testing
