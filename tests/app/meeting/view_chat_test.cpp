// Chat: the history merged with what arrived meanwhile, the user's own
// messages, and reactions.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/meeting/meeting_fixture.hpp"

namespace kest::meeting::testing {
namespace {

// Exercises chat and reactions through a view that is in a call, feeding it server messages with
// on_call_event() and user actions through the chat input and send_reaction(). Messages come from
// three sources, the loaded history, live events and the answers to the user's own posts, and they
// end up in one list where an id appears once. Replies registered for the same route are used in
// order, which lets a success be followed by a failure.
class Chat : public MeetingTest {};

TEST_F(Chat, AFiveMegabyteHistoryKeepsTheMessagesThatArrivedMeanwhile) {
  std::string history = R"({"messages":[)";
  const std::string body(500, 'x');
  std::int64_t id = 0;
  // Adds messages until the text reaches 5 MiB, or 5,242,880 bytes. Each body has 500 characters,
  // so that takes fewer than 10,500 messages, and id ends as their number.
  while (history.size() < (5u << 20)) {
    if (id > 0) history += ",";
    history += chat_json(++id, "bob", body);
  }
  history += "]}";
  Reply slow = Reply::json(history);
  slow.delay = 300ms;
  server_.on("GET", "/api/m/c1/chat", slow);
  server_.on("POST", "/api/m/c1/join", Reply::json(R"({"state":"in","token":"tok","identity":"me"})"));
  server_.on("POST", "/api/m/c1/presence", Reply::json("{}"));
  MeetingView& view = prejoined_view();
  view.join();
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<phase::InCall>(view.state().phase); }));
  // Arrives while the history is still held back by its delay, with the next free id. The list
  // then has one entry, so a size above one means that the history has been merged in.
  view.on_call_event(server_event(R"({"type":"chat","message":)" + chat_json(id + 1, "cy", "live") + "}"));
  ASSERT_TRUE(wait_until([&] { return view.state().chat.size() > 1; }, 20s));
  EXPECT_EQ(view.state().chat.size(), static_cast<std::size_t>(id + 1));
  EXPECT_EQ(view.state().chat.messages().back().body, "live");
  // The live message alone counts as unread; the thousands from the history don't.
  EXPECT_EQ(view.state().unread, 1u);
}

TEST_F(Chat, EnterPostsTheTrimmedTextAndAFailurePutsItBack) {
  server_.on("POST", "/api/m/c1/chat", Reply::json(R"({"message":)" + chat_json(7, "me", "hi there") + "}"))
      .on("POST", "/api/m/c1/chat", Reply::json(R"({"error":"Chat is off."})", 403));
  MeetingView& view = in_call_view();
  view.state().chat_input.reset(new QLineEdit("   "));
  view.on_chat_enter();
  // Text that is blank after trimming is left in the field and not posted, as the list of posts at
  // the end confirms.
  EXPECT_EQ(view.state().chat_input->text(), "   ");

  view.state().chat_input->setText("  hi there ");
  view.on_chat_enter();
  // The field is emptied on Enter, before the server has answered, so a refused post has to put
  // its text back.
  EXPECT_EQ(view.state().chat_input->text(), "");
  ASSERT_TRUE(wait_until([&] { return view.state().chat.contains(7); }));
  // The same message arriving as an in-call message stays one entry.
  view.on_call_event(server_event(R"({"type":"chat","message":)" + chat_json(7, "me", "hi there") + "}"));
  EXPECT_EQ(view.state().chat.size(), 1u);
  EXPECT_EQ(view.state().unread, 0u);

  view.state().chat_input->setText("second");
  view.on_chat_enter();
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view), std::vector<std::string>{"Chat is off."});
  EXPECT_EQ(view.state().chat_input->text(), "second");
  auto posts = sent("/api/m/c1/chat");
  std::erase(posts, "GET ");  // the history
  EXPECT_EQ(posts, (std::vector<std::string>{R"(POST {"to":"everyone","body":"hi there"})",
                                                               R"(POST {"to":"everyone","body":"second"})"}));
}

TEST_F(Chat, AReactionIsRecordedDrawnInTheTheaterAndSent) {
  MeetingView& view = in_call_view();
  // The reactions switch is the string "false" here, not a boolean, and the reaction still goes
  // out. The boolean false further down is what turns reactions off.
  view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{[] {
    call::Meta meta;
    meta.state = call::Json{{"theater", true}, {"reactions", "false"}};
    return meta;
  }()}});
  view.send_reaction("🎉");
  EXPECT_EQ(view.state().reactions.at("me").emoji, "🎉");
  EXPECT_EQ(view.state().particles.size(), 9u);
  ASSERT_EQ(view.state().banner_queue.size(), 1u);
  EXPECT_EQ(view.state().banner_queue[0].label, "You");
  ASSERT_TRUE(call_->wait_for_operation("send_data", 5s));
  EXPECT_EQ(call_->operations("send_data")[0].args,
            (std::vector<std::string>{"reaction", R"({"emoji":"🎉"})", "false"}));

  view.on_call_event(call::CallEvent{call::CallEvent::MetaChanged{[] {
    call::Meta meta;
    meta.state = call::Json{{"reactions", false}};
    return meta;
  }()}});
  view.send_reaction("👍");
  // The refused reaction changes nothing already recorded: the earlier one stays and a notice is
  // added.
  EXPECT_EQ(view.state().reactions.at("me").emoji, "🎉");
  EXPECT_EQ(notice_texts(view).back(), "The host has turned reactions off.");
}

}  // namespace
}  // namespace kest::meeting::testing
