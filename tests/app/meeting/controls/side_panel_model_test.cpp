// The chat row's texts, the chat-off rule and the participant labels.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/meeting/controls/side_panel_model.hpp"

namespace kest::meeting {
namespace {

api::ChatMessage message(std::string to, std::string to_name, std::string at) {
  api::ChatMessage m;
  m.id = 1;
  m.from_name = "Ann <b>";
  m.to = std::move(to);
  m.to_name = std::move(to_name);
  m.body = "hello";
  m.at = std::move(at);
  return m;
}

class ChatRowText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(ChatRowText, SenderSuffixAndLocalTime) {
  struct Case {
    const char* to;
    const char* to_name;
    const char* at;
    const char* sender;
    const char* time;
  };
  const Case cases[] = {
      {"everyone", "", "2026-07-01T19:05:00Z", "Ann <b>", "9:05 PM"},           // 21:05 in Berlin
      {"bob", "Bob", "2026-07-01T07:05:00Z", "Ann <b> to Bob", "9:05 AM"},
      {"hosts", "", "2026-01-01T11:00:00+00:00", "Ann <b> to hosts", "12:00 PM"},  // winter: +1
      {"everyone", "", "yesterday", "Ann <b>", ""},
  };
  for (const Case& c : cases) {
    const auto text = chat_row_text(message(c.to, c.to_name, c.at));
    EXPECT_EQ(text.sender, c.sender);
    EXPECT_EQ(text.time, c.time) << c.at;
    EXPECT_EQ(text.body, "hello");
    EXPECT_FALSE(text.file);
  }
}

TEST_F(ChatRowText, DeletedAndFile) {
  auto m = message("everyone", "", "");
  m.deleted = true;
  m.file = api::ChatFile{"notes.pdf", 3, "/f"};
  const auto text = chat_row_text(m);
  EXPECT_TRUE(text.deleted);
  EXPECT_EQ(text.body, "This message was deleted.");
  EXPECT_EQ(text.file, "\U0001F4CE notes.pdf");
}

TEST(ChatOff, OnlyNoneOffForNonHosts) {
  const auto state = [](const char* text) {
    call::Meta meta;
    meta.state = api::Json::parse(text);
    return meta;
  };
  EXPECT_TRUE(chat_off("attendee", state(R"({"chat":"none"})")));
  EXPECT_FALSE(chat_off("cohost", state(R"({"chat":"none"})")));
  EXPECT_FALSE(chat_off("host", state(R"({"chat":"none"})")));
  EXPECT_FALSE(chat_off("attendee", state(R"({"chat":"all"})")));
  EXPECT_FALSE(chat_off("attendee", state(R"({})")));
  EXPECT_FALSE(chat_off("attendee", call::Meta{}));
  EXPECT_FALSE(chat_off("attendee", state(R"({"chat":false})")));
}

MeetingParticipant person(std::string identity, std::string name, std::string hand = "", bool is_me = false) {
  MeetingParticipant p;
  p.identity = std::move(identity);
  p.name = std::move(name);
  p.hand = std::move(hand);
  p.is_me = is_me;
  return p;
}

TEST(PersonRow, LabelsAndMenuButton) {
  struct Case {
    MeetingParticipant person;
    const char* role;
    bool viewer_host;
    const char* label;
    bool menu;
  };
  const Case cases[] = {
      {person("me", "Ann", "", true), "host", true, "Ann (Host, me)", false},
      {person("b", "Bob", "1"), "cohost", true, "Bob (Co-host)", true},
      {person("c", "<i>Cy</i>"), "attendee", true, "<i>Cy</i>", true},
      {person("c", "Cy"), "Host", false, "Cy", false},
      {person("me", "Dee", "", true), "attendee", false, "Dee (me)", false},
  };
  for (const Case& c : cases) {
    const PersonRow row = person_row(c.person, c.role, c.viewer_host);
    EXPECT_EQ(row.label, c.label);
    EXPECT_EQ(row.menu_button, c.menu);
    EXPECT_EQ(row.hand, !c.person.hand.empty());
    EXPECT_FALSE(row.video);
  }
  EXPECT_EQ(people_title(1), "Participants (1)");
  EXPECT_EQ(lobby_caption(2), "Waiting room (2)");
}

}  // namespace
}  // namespace kest::meeting
