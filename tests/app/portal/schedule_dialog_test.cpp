// The schedule dialog against the fake Kest server: the body it posts, its
// busy state, its messages and the topic that follows the theater switch.
#include <QLineEdit>

#include "app/portal/portal_fixture.hpp"
#include "app/portal/portal_json.hpp"
#include "app/portal/schedule_dialog.hpp"
#include "app/ui/label.hpp"

namespace kest::portal::testing {
namespace {

using schedule_dialog::ScheduleDialog;
using schedule_dialog::ScheduleDialogEvent;
using test::Reply;

// Tests fill in the inputs by id, click, and then compare two records: outcomes, which holds the
// events the dialog emitted, and posts(), which holds the bodies that reached the server. Together
// they show both what was reported and what was sent.
class ScheduleDialogTest : public PortalFixture {
 protected:
  ScheduleDialog* open(bool theater = false) {
    auto* dialog = new ScheduleDialog(login(), theater);
    // The dialog is also the context object, so the connection ends when the dialog is deleted.
    // The lambda writes into the fixture through this.
    QObject::connect(dialog, &ScheduleDialog::schedule_event, dialog,
                     [this](ScheduleDialogEvent event) { outcomes.push_back(event); });
    dialog->resize(520, 640);
    dialog->show();
    settle();
    return dialog;
  }
  // findChild returns null when no child has that object name. The anytime test uses this to see
  // that a row is gone; elsewhere the input must exist, as the result is used directly.
  static QLineEdit* input(ScheduleDialog* dialog, const char* id) { return dialog->findChild<QLineEdit*>(id); }
  std::vector<std::string> posts() const {
    std::vector<std::string> bodies;
    // Only POSTs to /meetings are kept, so other requests can't disturb the counts and
    // comparisons.
    for (const auto& request : server.requests())
      if (request.method == "POST" && request.target == "/meetings") bodies.push_back(request.body);
    return bodies;
  }
  static std::string created() {
    return R"({"meeting":)" + meeting_json({.id = 9}) + "}";
  }

  // Events from all dialogs opened in one test land here in the order they arrive.
  std::vector<ScheduleDialogEvent> outcomes;
};

TEST_F(ScheduleDialogTest, SavePostsTheCheckedFormOnceAndReportsTheSave) {
  Reply answer = Reply::json(created());
  // The delay holds the save open long enough to see busy() and to click a second time before the
  // answer.
  answer.delay = 300ms;
  server.on("POST", "/meetings", answer);
  ScheduleDialog* dialog = open();
  EXPECT_EQ(input(dialog, "schedule-passcode")->text().size(), 8);
  // The inputs are written loosely on purpose, and the body below shows the checked forms: the
  // passcode is trimmed, 2026-1-5 is padded, 9:30 pm becomes 21:30 and +45 becomes 45.
  input(dialog, "schedule-passcode")->setText(" s3cret ");
  input(dialog, "schedule-date")->setText("2026-1-5");
  input(dialog, "schedule-time")->setText(" 9:30 pm ");
  input(dialog, "schedule-minutes")->setText("+45");
  click(find(dialog, "waiting-room"));
  click(find(dialog, "schedule-save"));
  EXPECT_TRUE(dialog->busy());
  click(find(dialog, "schedule-save"));  // "Saving…": nothing
  ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<ScheduleDialogEvent>{ScheduleDialogEvent::Saved});
  EXPECT_FALSE(dialog->busy());
  // The list holds one body although Save was clicked twice. Bodies are compared as text, so the
  // order of the keys counts too. The start carries no offset; the zone travels in its own key.
  EXPECT_EQ(posts(), std::vector<std::string>{
                         R"({"topic":"Ann Lee's Meeting","passcode":"s3cret","anytime":false,"theater":false,)"
                         R"("options":{"waiting_room":true},"start":"2026-01-05T21:30","duration":45,)"
                         R"("timezone":"Europe/Berlin"})"});
}

TEST_F(ScheduleDialogTest, AFailedCheckSendsNothingAndAFailedSaveKeepsTheForm) {
  Reply refused = Reply::json(R"({"error":"Topic is too long."})", 422);
  refused.delay = 300ms;
  // The test relies on replies to the same route being used in order: the first POST is refused
  // with 422 and the second succeeds.
  server.on("POST", "/meetings", refused).on("POST", "/meetings", Reply::json(created()));
  ScheduleDialog* dialog = open();
  // The date and the time are both wrong here, but only the date's message appears. The time's
  // message shows once the date is put right, and the duration's after that.
  input(dialog, "schedule-date")->setText("2026-02-30");
  input(dialog, "schedule-time")->setText("9.30");
  click(find(dialog, "schedule-save"));
  EXPECT_EQ(dialog->error(), "Enter the date as 2026-12-31.");
  EXPECT_FALSE(dialog->busy());
  input(dialog, "schedule-date")->setText("2026-12-31");
  click(find(dialog, "schedule-save"));
  EXPECT_EQ(dialog->error(), "Enter the time as 9:30 AM or 21:30.");
  input(dialog, "schedule-time")->setText("9 AM");
  input(dialog, "schedule-minutes")->setText("1.5");
  click(find(dialog, "schedule-save"));
  EXPECT_EQ(dialog->error(), "The duration is a number of minutes.");
  // None of the three failed checks sent a request, so the refused reply is still waiting for the
  // first real POST.
  EXPECT_TRUE(posts().empty());

  input(dialog, "schedule-minutes")->setText("30");
  click(find(dialog, "schedule-save"));
  EXPECT_EQ(dialog->error(), "The duration is a number of minutes.");  // kept until the answer
  ASSERT_TRUE(wait_until([&] { return !dialog->busy(); }));
  EXPECT_EQ(dialog->error(), "Topic is too long.");
  EXPECT_EQ(input(dialog, "schedule-minutes")->text(), "30");
  EXPECT_TRUE(outcomes.empty());
  // The second try changes nothing in the form, so it succeeds only if the refusal left the inputs
  // filled and the button usable. The two posts are the refused one and this one.
  click(find(dialog, "schedule-save"));
  ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(ScheduleDialogTest, AnytimeSendsNoTimeWhateverTheHiddenInputsHold) {
  server.on("POST", "/meetings", Reply::json(created()));
  ScheduleDialog* dialog = open(true);
  // The time is set before the switch is clicked, because the input can't be found afterwards. The
  // text would fail the time check, so a save that goes through shows the check was skipped.
  input(dialog, "schedule-time")->setText("whenever");
  click(find(dialog, "anytime"));
  EXPECT_EQ(input(dialog, "schedule-time"), nullptr);  // the row is gone
  click(find(dialog, "schedule-save"));
  ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }));
  // The starting passcode is random, so the expected body is built from what the dialog holds.
  const std::string passcode = dialog->findChild<QLineEdit*>("schedule-passcode")->text().toStdString();
  EXPECT_EQ(posts(), std::vector<std::string>{R"({"topic":"Ann Lee's Theater","passcode":")" + passcode +
                                              R"(","anytime":true,"theater":true,"options":{"waiting_room":false}})"});
  click(find(dialog, "anytime"));
  // Switching back brings the row back with its old text, so the value outlives the input that
  // showed it.
  EXPECT_EQ(input(dialog, "schedule-time")->text(), "whenever");
}

TEST_F(ScheduleDialogTest, TheDefaultTopicFollowsTheTheaterSwitchAndAnEditedOneStays) {
  ScheduleDialog* dialog = open();
  // The label is searched for on each call, so no pointer is kept across a click on the switch.
  auto title = [&] {
    for (auto* label : dialog->findChildren<ui::Label*>())
      if (label->text().startsWith("Schedule a")) return label;
    // A lambda's return statements must all deduce the same type, so the null needs the cast; a
    // bare nullptr would not compile beside the label pointer.
    return static_cast<ui::Label*>(nullptr);
  };
  EXPECT_EQ(title()->text(), "Schedule a meeting");
  // Spaces around the default topic don't count as an edit: the text still follows the switch, and
  // comes back without them.
  input(dialog, "schedule-topic")->setText("  Ann Lee's Meeting ");
  click(find(dialog, "theater"));
  EXPECT_EQ(input(dialog, "schedule-topic")->text(), "Ann Lee's Theater");
  EXPECT_EQ(title()->text(), "Schedule a theater");
  click(find(dialog, "theater"));
  EXPECT_EQ(input(dialog, "schedule-topic")->text(), "Ann Lee's Meeting");
  input(dialog, "schedule-topic")->setText("Board meeting");
  click(find(dialog, "theater"));
  EXPECT_EQ(input(dialog, "schedule-topic")->text(), "Board meeting");
}

TEST_F(ScheduleDialogTest, ClosingReportsClosedAndAnAnswerAfterwardsIsDropped) {
  Reply slow = Reply::json(created());
  // At 300 ms the first answer is still on its way when the dialog is closed and deleted. The
  // second answer takes 900 ms, so the test goes on running past the first one's arrival.
  slow.delay = 300ms;
  Reply slower = slow;
  slower.delay = 900ms;
  server.on("POST", "/meetings", slow).on("POST", "/meetings", slower);
  ScheduleDialog* dialog = open();
  click(find(dialog, "schedule-save"));
  click(find(dialog, "dialog-close"));
  // Closing during a save reports Closed straight away, without waiting for the answer.
  EXPECT_EQ(outcomes, std::vector<ScheduleDialogEvent>{ScheduleDialogEvent::Closed});
  delete dialog;
  // A second dialog's save answers after the first's: by then the first
  // answer has come back and found no dialog.
  ScheduleDialog* second = open();
  click(find(second, "schedule-save"));
  ASSERT_TRUE(wait_until([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes, (std::vector<ScheduleDialogEvent>{ScheduleDialogEvent::Closed, ScheduleDialogEvent::Saved}));
}

}  // namespace
}  // namespace kest::portal::testing
