// The Overview's live meetings against the fake Kest server: their rows,
// ending one for everyone in two clicks, joining one, and the reload loop,
// which ends with the section and starts over after an ending.

#include "app/settings/settings_fixture.hpp"

#include <QApplication>
#include <QRegularExpression>

#include "app/meeting/meeting_window.hpp"
#include "app/settings/overview_figures.hpp"

namespace kest::settings::testing {
namespace {

// These tests open the settings page as an administrator against a scripted server and work the
// Overview's rows by object names that end in the meeting's id, such as live-end-2. open_overview
// registers the replies, opens the page, sets the reload interval and then selects the section,
// which asks for the overview. Tests that need rows wait until page_->overview() holds a value and
// then settle, since the answer comes through the event loop. What is checked is both the text on
// the page and the number of requests the server counted.
class OverviewLiveTest : public SettingsTest {
 protected:
  // Returns without waiting for the overview's answer, so the same helper serves replies that come
  // late or not at all. The settings document carries the admin part because the rail lists
  // Overview only for an administrator.
  void open_overview(Reply overview = Reply::json(overview_document())) {
    server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
    server_.on("GET", "/api/v1/server", std::move(overview));
    open_page(true);
    page_->set_overview_interval(interval_);
    page_->select_section(SettingsSection::Overview);
  }

  // A missing widget gives a readable text in place of a null pointer, so a comparison fails with
  // "<missing>" and the test goes on.
  QString label(const QString& id) const {
    auto* found = find<ui::Label>(id);
    return found ? found->text() : QStringLiteral("<missing>");
  }
  QString button_text(const QString& id) const {
    auto* button = find(id);
    return button ? button->findChild<ui::Label*>()->text() : QStringLiteral("<missing>");
  }

  // Longer than the 10 seconds wait_until allows, so a second overview request within a wait comes
  // from an action and not from the timer. A test that wants the loop changes it before
  // open_overview, which reads it once.
  std::chrono::milliseconds interval_ = 60s;
};

TEST(LiveDetail, HostSinceAndPeopleJoinedByDots) {
  // A start that can't be read as a time drops the "since" part together with its dot.
  api::LiveMeeting meeting{.id = 1, .topic = "T", .code = "c", .host = "Ann", .started = "not a time", .present = 1};
  EXPECT_EQ(live_detail(meeting), "Ann · 1 person");
  meeting.present = 0;
  // An empty host keeps its place: the text then begins with the separator.
  meeting.host.clear();
  EXPECT_EQ(live_detail(meeting), " · 0 people");
  meeting.started = "2026-12-17T08:05:00Z";
  meeting.present = 2;
  // The pattern takes any hour from 1 to 12 and either half of the day, and fixes only the
  // minutes, so it holds in every zone a whole number of hours from UTC.
  EXPECT_TRUE(QRegularExpression("^ · since (1[0-2]|[1-9]):05 (AM|PM) · 2 people$")
                  .match(live_detail(meeting))
                  .hasMatch())
      << live_detail(meeting).toStdString();
}

TEST_F(OverviewLiveTest, EachLiveMeetingHasARowAndEndAsksBeforeItEndsTheMeetingForEveryone) {
  server_.on("POST", "/dashboard/sessions/2/end", Reply::json("{}"));
  open_overview();
  EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
  settle();
  EXPECT_EQ(label("live-topic-1"), "Standup");
  EXPECT_TRUE(label("live-detail-2").startsWith("Bo · since "));
  EXPECT_TRUE(label("live-detail-2").endsWith(" · 4 people"));
  click_id("live-end-1");
  EXPECT_EQ(button_text("live-end-1"), "End for all?");
  click_id("live-end-2");  // the question moves
  EXPECT_EQ(button_text("live-end-1"), "End");
  EXPECT_EQ(button_text("live-end-2"), "End for all?");
  EXPECT_EQ(count("POST", "/dashboard/sessions/2/end"), 0u);
  // Taken before the ending, so the reload it causes is seen as exactly one request more.
  const std::size_t loads = count("GET", "/api/v1/server");
  click_id("live-end-2");
  click_id("live-end-2");  // arms again, sends nothing
  EXPECT_EQ(posted("/dashboard/sessions/2/end"), "{}");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Meeting ended for everyone."); }));
  // The list is asked for again at once, long before the interval.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/server") == loads + 1; }));
  // Checked only after the reload has been seen, which gives a wrongly sent second POST time to
  // arrive.
  EXPECT_EQ(count("POST", "/dashboard/sessions/2/end"), 1u);
}

TEST_F(OverviewLiveTest, AFailedEndShowsItsTextReloadsTheDocumentAndLeavesTheRowAskingNothing) {
  server_.on("POST", "/dashboard/sessions/1/end", Reply::json(R"({"error":"Already over."})", 409));
  open_overview();
  EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
  settle();
  click_id("live-end-1");
  // The second click on the same row answers the question and sends the POST, which the server
  // refuses with 409.
  click_id("live-end-1");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Already over."); }));
  // The first request came from opening the page, the second from the failed ending.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  settle();
  EXPECT_EQ(button_text("live-end-1"), "End");
}

TEST_F(OverviewLiveTest, JoinOpensTheMeetingWindowWithTheRowsCodeAndPasscode) {
  // Meeting 10 has no passcode field, so its window's target must hold an empty passcode.
  open_overview(Reply::json(R"({"version":"2","totals":{"users":1,"meetings":1,"sessions_week":1,"minutes":1,
    "recordings":0,"uploads":0},"live":[{"id":9,"topic":"Board","code":"xyz-1","passcode":"p4ss","host":"H",
    "started":"x","present":1},{"id":10,"topic":"Open","code":"open-2","host":"H","started":"x","present":2}]})"));
  EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
  settle();
  // Meeting windows are looked up among the application's top-level widgets, as they aren't found
  // through the page.
  const auto windows = [] {
    std::vector<meeting::MeetingWindow*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<meeting::MeetingWindow*>(top)) found.push_back(window);
    }
    return found;
  };
  click_id("live-join-9");
  click_id("live-join-10");
  click_id("live-join-9");  // the open window comes forward
  const auto opened = windows();
  ASSERT_EQ(opened.size(), 2u);
  // A set, because the order of the top-level widgets says nothing about the order of the clicks.
  std::set<std::tuple<std::string, std::string, std::string>> targets;
  for (auto* window : opened) {
    targets.insert({window->target().code, window->target().passcode, window->target().name});
    EXPECT_EQ(window->target().client.base(), server_.base());
  }
  EXPECT_EQ(targets, (std::set<std::tuple<std::string, std::string, std::string>>{{"xyz-1", "p4ss", "Ann Lee"},
                                                                                 {"open-2", "", "Ann Lee"}}));
  EXPECT_EQ(page_->section(), SettingsSection::Overview);
}

TEST_F(OverviewLiveTest, TheLoopAsksAgainAfterEachAnswerAndStopsWithTheSection) {
  interval_ = 100ms;
  Reply slow = Reply::json(overview_document());
  // With the interval of 100 ms counted from each answer, one round takes about 300 ms.
  slow.delay = 200ms;
  open_overview(slow);
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/server") >= 3u; }));
  // An answer on its way when the section closes is dropped, and no request follows it.
  EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
  page_->select_section(SettingsSection::Users);
  const std::size_t asked = count("GET", "/api/v1/server");
  // Longer than two rounds, so a loop still running would go past the one extra request allowed
  // for below.
  QTest::qWait(700);
  EXPECT_LE(count("GET", "/api/v1/server"), asked + 1);
  const std::size_t settled_count = count("GET", "/api/v1/server");
  // Again longer than one round: the count must now stand still.
  QTest::qWait(400);
  EXPECT_EQ(count("GET", "/api/v1/server"), settled_count);
}

TEST_F(OverviewLiveTest, AnOverviewThatNeverAnswersWaitsQuietlyAndTheClosedPageIgnoresIt) {
  open_overview(Reply::never_answer());
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/server") == 1u; }));
  settle();
  EXPECT_EQ(label("settings-waiting"), "Loading…");
  // Other sections work meanwhile.
  page_->select_section(SettingsSection::Users);
  settle();
  EXPECT_NE(find("users-section"), nullptr);
  page_->select_section(SettingsSection::Overview);
  // Coming back to the section asks anew, although the first request never got its answer.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/server") == 2u; }));
  // The page goes while it still waits for an answer; the wait afterwards runs the event loop, so
  // that a callback left behind would run here.
  delete page_;
  page_ = nullptr;
  QTest::qWait(50);
}

}  // namespace
}  // namespace kest::settings::testing
