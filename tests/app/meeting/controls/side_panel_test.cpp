// The side panel's widgets: header, chat rows and footer, the participants
// list with the lobby and the host's buttons.
#include "app/meeting/controls/controls_fixture.hpp"

#include <algorithm>

#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "app/meeting/controls/side_panel.hpp"
#include "app/ui/view.hpp"
#include "app/ui/icon.hpp"

namespace kest::meeting::testing {
namespace {

api::ChatMessage chat(std::int64_t id, std::string from, std::string body) {
  api::ChatMessage m;
  m.id = id;
  m.from_name = std::move(from);
  m.to = "everyone";
  m.body = std::move(body);
  m.at = "2026-07-01T19:05:00Z";
  return m;
}

class SidePanel : public ControlsWidgetTest {
 protected:
  void TearDown() override {
    kept_.detach();
    input_->setParent(nullptr);
    ControlsWidgetTest::TearDown();
  }
  QWidget* chat_panel(const std::vector<api::ChatMessage>& messages, bool off) {
    kept_.detach();
    chat_ = ChatLog{};
    for (const api::ChatMessage& message : messages) chat_.upsert(message);
    return show(side_panel_frame(render_chat_panel({chat_, off, input_.get()}, kept_, p, recorder()), p), {340, 700});
  }
  QWidget* people_panel(const PeoplePanelInputs& in) {
    kept_.detach();
    return show(side_panel_frame(render_people_panel(in, kept_, p, recorder()), p), {340, 700});
  }

  SidePanelWidgets kept_;
  ChatLog chat_;
  ui::ViewHandle<QLineEdit> input_{new_chat_input()};
};

TEST_F(SidePanel, ChatRowsArePlainTextAndTheHeaderCloses) {
  std::vector<api::ChatMessage> messages{chat(1, "<b>Eve</b>", "<img src=x> & hi"), chat(2, "Bob", "second")};
  messages[1].deleted = true;
  QWidget* window = chat_panel(messages, false);
  EXPECT_EQ(find(window, "side-panel")->width(), static_cast<int>(side_panel_width));
  EXPECT_EQ(find<ui::Label>(window, "panel-title")->text(), "Chat");
  const auto bodies = window->findChildren<ui::Label*>("chat-body");
  ASSERT_EQ(bodies.size(), 2);
  EXPECT_EQ(bodies[0]->text(), "<img src=x> & hi");
  EXPECT_EQ(bodies[1]->text(), "This message was deleted.");
  EXPECT_EQ(bodies[1]->drawn_color(), p.muted);
  EXPECT_TRUE(shows(window, "<b>Eve</b>"));
  EXPECT_EQ(find(window, "chat-input"), input_.get());
  EXPECT_EQ(input_->placeholderText(), "Message everyone");
  click(find(window, "panel-close"));
  EXPECT_EQ(actions, std::vector<std::string>{"close-panel"});
}

TEST_F(SidePanel, ChatOffShowsTheNoteAndNoInput) {
  QWidget* window = chat_panel({}, true);
  ASSERT_NE(find(window, "chat-off"), nullptr);
  EXPECT_EQ(texts(find(window, "chat-off")), std::vector<std::string>{"The host has turned chat off."});
  EXPECT_EQ(find(window, "chat-input"), nullptr);
}

TEST_F(SidePanel, ChatListKeepsItsScrollAcrossRenders) {
  std::vector<api::ChatMessage> messages;
  for (int i = 0; i < 80; ++i) messages.push_back(chat(i, "Ann", "message " + std::to_string(i)));
  chat_panel(messages, false);
  kept_.chat_list()->verticalScrollBar()->setValue(300);
  QWidget* again = chat_panel(messages, false);
  EXPECT_EQ(find<QScrollArea>(again, "chat-list")->verticalScrollBar()->value(), 300);
}

TEST_F(SidePanel, ARowIsAsTallAsItsWrappedText) {
  std::vector<api::ChatMessage> messages{
      chat(1, "Ann", "short"),
      chat(2, "Bob", "a message long enough to take several lines of the panel, " + std::string(20, 'w') + " and more words"),
      chat(3, "Cy", std::string(124, 'x')),
      chat(4, "Dee", "with a file")};
  messages[3].file = api::ChatFile{"plan.pdf", 1, "/f"};
  QWidget* window = chat_panel(messages, false);
  const auto bodies = window->findChildren<ui::Label*>("chat-body");
  ASSERT_EQ(bodies.size(), 4);
  const int line = QFontMetrics(bodies[0]->drawn_font()).height();
  int bottom = 0;
  for (ui::Label* body : bodies) {
    QWidget* row = body->parentWidget();
    // The whole text shows: the body as tall as its text at its width, and
    // the row as tall as its content, below the row before it.
    EXPECT_EQ(body->height(), body->heightForWidth(body->width())) << body->text().toStdString();
    EXPECT_EQ(row->height(), row->heightForWidth(row->width())) << body->text().toStdString();
    EXPECT_GE(row->y(), bottom);
    bottom = row->y() + row->height();
  }
  EXPECT_GE(bodies[1]->height(), 2 * line);
  EXPECT_GE(bodies[2]->height(), 2 * line);  // one long word is broken, not cut
}

TEST_F(SidePanel, AChatFloodMakesOnlyTheRowsInViewAndAddsMessagesBelowThem) {
  std::vector<api::ChatMessage> messages;
  for (int i = 0; i < 2000; ++i) messages.push_back(chat(i, "Ann", std::string(2048, 'a' + i % 26)));
  kept_.detach();
  ChatPanel* panel = render_chat_panel({chat_, false, input_.get()}, kept_, p, recorder());
  show(side_panel_frame(panel, p), {340, 700});
  for (int i = 0; i < 1000; ++i) chat_.upsert(messages[i]);
  panel->show_messages(chat_);
  settle();
  // The bodies made, from the top down.
  const auto bodies = [&] {
    auto made = panel->findChildren<ui::Label*>("chat-body");
    std::sort(made.begin(), made.end(), [&](ui::Label* a, ui::Label* b) {
      return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y();
    });
    return made;
  };
  const auto made = [&] { return bodies().size(); };
  EXPECT_GT(made(), 0);
  EXPECT_LT(made(), 10);
  QPointer<ui::Label> first = bodies().front();
  const QRect place = first->parentWidget()->geometry();
  for (int i = 1000; i < 2000; ++i) chat_.upsert(messages[i]);
  panel->show_messages(chat_);
  settle();
  // The rows in view stay where they were; the flood only lengthens the list.
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first->parentWidget()->geometry(), place);
  EXPECT_LT(made(), 10);
  // Scrolled to the end, the last message is made and the first is gone.
  auto* list = kept_.chat_list();
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(bodies().back()->text(), QString(2048, QChar('a' + 1999 % 26)));
  // A changed message is made again in place.
  api::ChatMessage deleted = messages[1999];
  deleted.deleted = true;
  chat_.upsert(deleted);
  panel->show_messages(chat_);
  settle();
  EXPECT_EQ(bodies().back()->text(), "This message was deleted.");
}

TEST_F(SidePanel, HostSeesLobbyMenusAndHostButtons) {
  PeoplePanelInputs in;
  in.host = true;
  in.people = {PersonRow{"me", "Ann", "Ann (Host, me)", false, true, true, false},
               PersonRow{"bob", "<b>Bob</b>", "<b>Bob</b> (Co-host)", true, false, false, true}};
  in.lobby = {{"w1", "Wendy"}, {"w2", "Walt"}};
  QWidget* window = people_panel(in);
  EXPECT_EQ(find<ui::Label>(window, "panel-title")->text(), "Participants (2)");
  ASSERT_NE(find(window, "lobby"), nullptr);
  EXPECT_TRUE(shows(find(window, "lobby"), "WAITING ROOM (2)"));
  EXPECT_EQ(find(window, "pm-me"), nullptr);
  ASSERT_NE(find(window, "pm-bob"), nullptr);
  // Bob: hand raised, microphone and camera off in red.
  QWidget* bob = find(window, "person-bob");
  std::vector<std::string> icons;
  for (auto* icon : bob->findChildren<ui::Icon*>(Qt::FindDirectChildrenOnly)) icons.push_back(icon->name().toStdString());
  EXPECT_EQ(icons, (std::vector<std::string>{"hand", "mic-off", "video-off"}));
  EXPECT_TRUE(shows(bob, "<b>Bob</b> (Co-host)"));
  for (const char* id : {"admit-w2", "deny-w1", "admit-all", "pm-bob", "invite", "mute-all", "lower-hands"}) {
    click(find(window, id));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{R"(send admit {"target":"w2"})", R"(send deny {"target":"w1"})",
                                               R"(send admit {"all":true})", "menu 8 bob", "copy-invite",
                                               R"(send mute_all {})", R"(send lower_hands {})"}));
}

TEST_F(SidePanel, ALongListTakesChangesInPlaceAndMakesOnlyTheRowsInView) {
  PeoplePanelInputs in;
  for (int i = 0; i < 1000; ++i)
    in.people.push_back(PersonRow{"p" + std::to_string(i), "P", "Person " + std::to_string(i), false, true, true, false});
  PeoplePanel* panel = render_people_panel(in, kept_, p, recorder());
  QWidget* window = show(side_panel_frame(panel, p), {340, 700});
  const auto made = [&] { return window->findChildren<ui::Box*>(QRegularExpression("^person-")).size(); };
  const qsizetype shown = made();
  EXPECT_GT(shown, 5);
  EXPECT_LT(shown, 30);
  QPointer<QWidget> first = find(window, "person-p0");
  QPointer<QWidget> second = find(window, "person-p1");
  ASSERT_TRUE(first && second);
  const int pitch = second->y() - first->y();

  // One joins second in the list: the rows in view stay, those below move down.
  in.people.insert(in.people.begin() + 1, PersonRow{"new", "N", "Newcomer", false, false, false, false});
  panel->show_people(in);
  settle();
  EXPECT_EQ(find<ui::Label>(window, "panel-title")->text(), "Participants (1001)");
  EXPECT_EQ(find(window, "person-p0"), first.data());
  EXPECT_EQ(find(window, "person-p1"), second.data());
  ASSERT_NE(find(window, "person-new"), nullptr);
  EXPECT_EQ(find(window, "person-new")->y(), first->y() + pitch);
  EXPECT_EQ(second->y(), first->y() + 2 * pitch);
  EXPECT_EQ(made(), shown);
  // A row whose content changed is made again.
  in.people[0].mic_on = false;
  panel->show_people(in);
  settle();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(find(window, "person-p1"), second.data());
  ASSERT_NE(find(window, "person-p0"), nullptr);
  std::vector<std::string> icons;
  for (auto* icon : find(window, "person-p0")->findChildren<ui::Icon*>(Qt::FindDirectChildrenOnly))
    icons.push_back(icon->name().toStdString());
  EXPECT_EQ(icons, (std::vector<std::string>{"mic-off", "video"}));
  // Scrolled to the end, the last rows are made.
  auto* list = find<QScrollArea>(window, "people-list");
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  EXPECT_NE(find(window, "person-p999"), nullptr);
  EXPECT_TRUE(second.isNull());
  EXPECT_LT(made(), 30);
}

TEST_F(SidePanel, GuestSeesRowsAndInviteOnly) {
  PeoplePanelInputs in;
  in.host = false;
  in.people = {PersonRow{"me", "Ann", "Ann (me)", false, false, false, false},
               PersonRow{"bob", "Bob", "Bob (Host)", false, true, true, false}};
  in.lobby = {{"w1", "Wendy"}};
  QWidget* window = people_panel(in);
  EXPECT_EQ(find(window, "lobby"), nullptr);
  EXPECT_EQ(find(window, "pm-bob"), nullptr);
  EXPECT_EQ(find(window, "mute-all"), nullptr);
  EXPECT_EQ(find(window, "lower-hands"), nullptr);
  EXPECT_NE(find(window, "invite"), nullptr);
}

TEST_F(SidePanel, LongNamesAreCutAndKeepTheIcons) {
  PeoplePanelInputs in;
  in.host = true;
  in.people = {PersonRow{"x", std::string(300, 'W'), std::string(300, 'W'), true, true, true, true}};
  QWidget* window = people_panel(in);
  QWidget* row = find(window, "person-x");
  QWidget* more = find(window, "pm-x");
  ASSERT_NE(more, nullptr);
  EXPECT_LE(more->mapTo(row, QPoint(more->width(), 0)).x(), row->width());
}

}  // namespace
}  // namespace kest::meeting::testing
