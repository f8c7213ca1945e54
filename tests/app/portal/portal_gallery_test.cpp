// Renders the portal and the schedule dialog in their main states to PNG
// files under portal_gallery/ in the test's working folder (the build tree),
// for a person to compare with the drawings they follow. Checks what can be
// checked without judging pixels: the files, and the widgets each state shows.
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "app/portal/portal_fixture.hpp"
#include "app/portal/portal_json.hpp"
#include "app/portal/schedule_dialog.hpp"
#include "app/ui/label.hpp"

namespace kest::portal::testing {
namespace {

using test::Reply;

// Shares one output folder between the gallery's tests and adds the steps they have in common:
// open a portal on a scripted home answer, save a picture, look for a visible text.
class PortalGallery : public PortalFixture {
 protected:
  // mkpath also succeeds when the folder is already there, so a repeated run writes over its
  // earlier pictures.
  void SetUp() override {
    PortalFixture::SetUp();
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  // Settling first lets pending layout and posted updates reach the widget before it is drawn. A
  // failed check is an EXPECT, so the states after it are still rendered.
  void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
  }
  // Matches the whole text of a label, not a part of it, and skips labels that are hidden
  // themselves or sit in a hidden parent.
  static bool shows_text(QWidget* root, const QString& text) {
    for (auto* label : root->findChildren<ui::Label*>())
      if (label->text() == text && label->isVisible()) return true;
    return false;
  }
  // The answer is scripted before the portal opens because the portal asks for its home list on
  // opening. The wait is checked with EXPECT since ASSERT can't be used in a function that returns
  // a value.
  Portal* portal_with_home(const std::string& home) {
    server.on("GET", "/api/v1/home", Reply::json(home));
    Portal* portal = make_portal();
    EXPECT_TRUE(wait_until([&] { return portal->lists().home.has_value(); }));
    return portal;
  }

  const QString folder = QDir::current().filePath("portal_gallery");
};

// Ids run from 1000, so 200 meetings end at 1199. The tests find single rows by these ids.
std::vector<MeetingJson> many_meetings(int count) {
  std::vector<MeetingJson> meetings;
  for (int i = 0; i < count; ++i)
    meetings.push_back({.id = 1000 + i, .topic = "Planning round " + std::to_string(i + 1), .at = "2026-12-15T09:00:00Z"});
  return meetings;
}

TEST_F(PortalGallery, HomeEmptyLoadingAndFailed) {
  Portal* empty = portal_with_home(home_json({}, {}));
  save(empty, "home_empty");
  EXPECT_TRUE(shows_text(empty, "No meetings scheduled"));
  // The fixed clock stands at 12:05 UTC, which is 13:05 in Berlin in winter.
  EXPECT_TRUE(shows_text(empty, "1:05 PM"));
  EXPECT_TRUE(shows_text(empty, "Monday, December 14"));
  EXPECT_TRUE(shows_text(empty, "NEXT 7 DAYS"));
  EXPECT_FALSE(shows_text(empty, "ALWAYS AVAILABLE"));
  // home_json puts a personal room in every answer, so its start button is there even with both
  // lists empty.
  EXPECT_NE(find(empty, "start-personal"), nullptr);
  delete empty;

  // A request that is never answered holds the page in its loading state for as long as the
  // picture needs.
  server.on("GET", "/api/v1/home", Reply::never_answer());
  Portal* loading = make_portal();
  save(loading, "home_loading");
  EXPECT_TRUE(shows_text(loading, "Loading…"));
  EXPECT_EQ(find(loading, "start-personal"), nullptr);
  delete loading;
}

TEST_F(PortalGallery, HomeWithThreeMeetingsAndAStatus) {
  Portal* portal = portal_with_home(home_json(
      {{.id = 1, .topic = "Weekly sync"}, {.id = 2, .topic = "Design review", .live = true, .theater = true}},
      {{.id = 3, .topic = "Open office hours", .kind = "anytime", .at = ""}}));
  portal->show_status("Link copied");
  save(portal, "home_three_meetings");
  EXPECT_TRUE(shows_text(portal, "3:05 PM"));  // 14:05 UTC in Berlin
  EXPECT_TRUE(shows_text(portal, "MON, DEC 14"));
  EXPECT_TRUE(shows_text(portal, "ALWAYS AVAILABLE"));
  EXPECT_TRUE(shows_text(portal, "Join"));
  // Built by meeting_json from id 2: 100 + 2 % 900 is 102, 2 % 1000 is padded to 002, and the last
  // group is a constant 007.
  EXPECT_TRUE(shows_text(portal, "ID 102 002 007 · Theater"));
  EXPECT_TRUE(shows_text(portal, "Link copied"));
  // On the home page the upcoming row has no delete button, while the always available one has.
  EXPECT_EQ(find(portal, "up-delete-1"), nullptr);
  EXPECT_NE(find(portal, "any-delete-3"), nullptr);
}

TEST_F(PortalGallery, HomeWithTwoHundredMeetings) {
  Portal* portal = portal_with_home(home_json(many_meetings(200), {}));
  save(portal, "home_200_meetings");
  // Only the rows near the view are made; scrolling makes the others.
  EXPECT_NE(find(portal, "up-start-1000"), nullptr);
  EXPECT_EQ(find(portal, "up-start-1199"), nullptr);
  auto* bar = find<QScrollArea>(portal, "page")->verticalScrollBar();
  // The jump to the end takes effect on the rows while save settles, so the lookups must come
  // after it. They check both directions: the last row now exists and the first has been dropped.
  bar->setValue(bar->maximum());
  save(portal, "home_200_meetings_end");
  EXPECT_NE(find(portal, "up-start-1199"), nullptr);
  EXPECT_EQ(find(portal, "up-start-1000"), nullptr);
}

TEST_F(PortalGallery, MeetingsAndRecordingsWithBusyAndFailedStates) {
  server.on("GET", "/api/v1/home", Reply::json(home_json({}, {})));
  server.on("GET", "/api/v1/meetings?tab=upcoming", Reply::json(R"({"meetings":)" + meetings_json(many_meetings(3)) + "}"));
  server.on("GET", "/api/v1/recordings",
            Reply::json(R"({"recordings":[)" + recording_json("r1", "Quarterly all-hands", 734'003'200) + "," +
                        recording_json("r2", "Design review", 12'345'678) + "," +
                        recording_json("r3", "Still processing", 0, "processing") + "]}"));
  // Neither the download nor the deletion gets an answer, so both stay busy while their pictures
  // are taken.
  server.on("GET", "/r/r1.webm", Reply::never_answer());
  server.on("POST", "/meetings/1000/delete", Reply::never_answer());
  Portal* portal = make_portal();
  ASSERT_TRUE(wait_until([&] { return portal->lists().home.has_value(); }));

  click(find(portal, "nav-meetings"));
  ASSERT_TRUE(wait_until([&] { return portal->lists().meetings_for(MeetingsTab::Upcoming) != nullptr; }));
  click(find(portal, "list-delete-1000"));
  save(portal, "meetings_deleting");
  EXPECT_TRUE(portal->deleting(1000));

  click(find(portal, "nav-recordings"));
  ASSERT_TRUE(wait_until([&] { return portal->lists().recordings.has_value(); }));
  click(find(portal, "rec-r1"));
  save(portal, "recordings_downloading");
  // Two separate labels, as shows_text compares whole texts: one carries the percentage, the other
  // is the status text without it.
  EXPECT_TRUE(shows_text(portal, "Downloading… 0%"));
  EXPECT_TRUE(shows_text(portal, "Downloading…"));
  // 09:30 UTC is 10:30 in Berlin, 1830 seconds are shown as 30 min, and 734,003,200 bytes count as
  // 734.0 MB in units of a million.
  EXPECT_TRUE(shows_text(portal, "Thu, Jan 15 · 10:30 AM · 30 min · 734.0 MB · by Ann Lee"));
  // A recording still in processing gets no download button.
  EXPECT_EQ(find(portal, "rec-r3"), nullptr);

  server.on("GET", "/api/v1/meetings?tab=anytime", Reply::json(R"({"error":"The server is having a bad day."})", 500));
  click(find(portal, "nav-meetings"));
  click(find(portal, "tab-anytime"));
  // The wait is for the error and not for a list, since a failed load leaves the anytime list
  // unset. The text shown is the one in the server's answer.
  ASSERT_TRUE(wait_until([&] { return portal->lists().load_error.has_value(); }));
  save(portal, "meetings_failed");
  EXPECT_TRUE(shows_text(portal, "The server is having a bad day."));
}

TEST_F(PortalGallery, ScheduleDialogIdleFailedAndBusy) {
  // The dialog is a child of this widget, so the pictures show it on a black ground and deleting
  // the backdrop at the end deletes it too.
  auto* backdrop = new QWidget;
  backdrop->setStyleSheet("background: #000");
  auto* dialog = new schedule_dialog::ScheduleDialog(login(), false, backdrop);
  backdrop->resize(560, 640);
  dialog->move(20, 20);
  backdrop->show();
  settle();
  // The backdrop has no layout to size its child, so the test fits the dialog to its content here
  // and after each later change.
  dialog->adjustSize();
  save(backdrop, "schedule_meeting");
  EXPECT_EQ(find<QLineEdit>(dialog, "schedule-date")->text(), "2026-12-14");
  // The clock says 1:05 PM and the dialog proposes the next half hour.
  EXPECT_EQ(find<QLineEdit>(dialog, "schedule-time")->text(), "1:30 PM");
  EXPECT_EQ(find<QLineEdit>(dialog, "schedule-topic")->text(), "Ann Lee's Meeting");

  // A dot between hours and minutes is refused. The same time with a colon is accepted further
  // down.
  find<QLineEdit>(dialog, "schedule-time")->setText("9.30");
  click(find(dialog, "waiting-room"));
  click(find(dialog, "schedule-save"));
  dialog->adjustSize();
  save(backdrop, "schedule_error");
  EXPECT_TRUE(shows_text(dialog, "Enter the time as 9:30 AM or 21:30."));

  // Leaves the save unanswered, so the dialog stays busy for the rest of the test.
  server.on("POST", "/meetings", Reply::never_answer());
  find<QLineEdit>(dialog, "schedule-time")->setText("9:30");
  click(find(dialog, "theater"));
  click(find(dialog, "schedule-save"));
  dialog->adjustSize();
  save(backdrop, "schedule_busy");
  EXPECT_TRUE(shows_text(dialog, "Saving…"));
  EXPECT_TRUE(shows_text(dialog, "Schedule a theater"));

  click(find(dialog, "anytime"));
  dialog->adjustSize();
  save(backdrop, "schedule_anytime");
  // findChild also returns hidden children, so null means the date field no longer exists in the
  // dialog.
  EXPECT_EQ(find(dialog, "schedule-date"), nullptr);
  delete backdrop;
}

}  // namespace
}  // namespace kest::portal::testing
