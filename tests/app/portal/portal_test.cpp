// The portal against the fake Kest server: what it asks and when, how the
// answers change what it shows, its buttons, the status line's clearing,
// deleting, starting a meeting, downloading recordings and bad answers.
#include <fstream>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "app/meeting/meeting_window.hpp"
#include "app/portal/portal_fixture.hpp"
#include "app/portal/text_label.hpp"
#include "app/portal/portal_json.hpp"
#include "app/ui/box.hpp"
#include "app/ui/label.hpp"

namespace kest::portal::testing {
namespace {

using test::Reply;

// Counts windows that are visible, so one that was closed but not yet deleted doesn't show up.
std::vector<meeting::MeetingWindow*> meeting_windows() {
  std::vector<meeting::MeetingWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<meeting::MeetingWindow*>(widget); window && window->isVisible())
      windows.push_back(window);
  return windows;
}

// Needs the label's complete text and a label that is really on show; a text left in a hidden page
// doesn't count.
bool shows_text(QWidget* root, const QString& text) {
  for (auto* label : root->findChildren<ui::Label*>())
    if (label->text() == text && label->isVisible()) return true;
  return false;
}

class PortalView : public PortalFixture {
 protected:
  // Opens a portal and returns once its home list is in. By default the list has upcoming meeting
  // 5 and always available meeting 6, whose ids appear in the button names the tests click. The
  // answer must be scripted before the portal is made, as opening it sends the request.
  Portal* loaded(const std::string& home = home_json({{.id = 5}}, {{.id = 6, .kind = "anytime", .at = ""}})) {
    server.on("GET", "/api/v1/home", Reply::json(home));
    Portal* portal = make_portal();
    EXPECT_TRUE(wait_until([&] { return portal->lists().home.has_value(); }));
    return portal;
  }
  // Leaves out the hello requests, which fetch the token for posts, so that a test can compare
  // exactly what the portal asked for itself.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      if (request.path() != "/api/v1/hello") out.push_back(request.method + " " + request.target);
    return out;
  }
};

TEST_F(PortalView, OpensOnHomeWithThePictureAndReloadsEveryTwoMinutes) {
  server.on("GET", "/a/7.png", Reply::text("not really a picture", 200, "image/png"));
  server.on("GET", "/api/v1/home", Reply::json(home_json({}, {}, me_json("Ann Lee", "/a/7.png"))));
  // The login and the home answer name the same picture, so it is fetched once and the home answer
  // doesn't cause a second request.
  Portal* portal = make_portal(login("/a/7.png"));
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/a/7.png") == 1 && portal->lists().home; }));
  EXPECT_EQ(server.count("GET", "/api/v1/home"), 1u);
  // Five steps of 20 s make 100 s, still short of the two minutes. The next step reaches 120 s and
  // must cause the reload.
  for (int tick = 1; tick <= 5; ++tick) timers->advance(20s);
  settle();
  EXPECT_EQ(server.count("GET", "/api/v1/home"), 1u);  // ticks in between only redraw
  timers->advance(20s);
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 2; }));
  // One large step works as well as small ones: advance fires timers in order of their due time,
  // including those set again while it runs, each measured from the moment it was due.
  timers->advance(120s);
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 3; }));
  EXPECT_FALSE(portal->avatar());  // bytes that are no picture draw initials
}

TEST_F(PortalView, AnOfflineLoginIsOfflineUntilALoadReachesTheServer) {
  Reply home = Reply::json(home_json({}, {}));
  home.delay = 3s;  // long enough that a busy machine still sees the offline state first
  server.on("GET", "/api/v1/home", home);
  Login offline = login("/a/7.gif");
  // The user id 0 marks the login as offline. The portal then opens with the online flag off,
  // before any request has failed.
  offline.user.id = 0;
  Portal* portal = make_portal(offline);
  EXPECT_FALSE(portal->lists().online);
  // The dot by the account follows the online flag: the muted colour now, the success colour once
  // the home list has arrived.
  EXPECT_EQ(find<ui::Box>(portal, "account-dot")->fill(), palette::Palette::global().muted);
  ASSERT_TRUE(wait_until([&] { return portal->lists().home.has_value(); }));
  EXPECT_TRUE(portal->lists().online);
  EXPECT_EQ(find<ui::Box>(portal, "account-dot")->fill(), palette::Palette::global().success);
  // The picture of the offline login isn't requested on opening, and the home answer then replaces
  // its address with an empty one.
  EXPECT_EQ(server.count("GET", "/a/7.gif"), 0u);
}

TEST_F(PortalView, StatusTextsClearThreeSecondsAfterTheyWereShownUnlessReplaced) {
  Portal* portal = loaded();
  struct Step {
    // Counted from the start of the scenario. The loop advances the clock by the difference to the
    // previous step, so the steps must be in rising order.
    int at_ms;
    std::optional<std::string> show;
    std::optional<std::string> expect;  // the line after the step
  };
  // In the second scenario the text shown at 1000 outlives the clearing due at 3000, which
  // belonged to the text it replaced, and goes at 4000. In the third the same text is shown again
  // at 2000; that doesn't count as a replacement, so it is cleared at 3000, counted from the first
  // showing.
  const std::vector<std::vector<Step>> scenarios = {
      {{0, "Link copied", "Link copied"}, {2999, {}, "Link copied"}, {3000, {}, {}}},
      {{0, "Downloading…", "Downloading…"}, {1000, "Saved to /x", "Saved to /x"}, {3000, {}, "Saved to /x"},
       {4000, {}, {}}},
      {{0, "Link copied", "Link copied"}, {2000, "Link copied", "Link copied"}, {3000, {}, {}}, {5000, {}, {}}},
  };
  for (const auto& steps : scenarios) {
    int now = 0;
    for (const Step& step : steps) {
      timers->advance(std::chrono::milliseconds(step.at_ms - now));
      now = step.at_ms;
      if (step.show) portal->show_status(*step.show);
      settle();
      EXPECT_EQ(portal->status(), step.expect) << "at " << step.at_ms;
    }
    // Runs out any clearing still pending, so that it can't reach into the next scenario.
    timers->advance(10s);
  }
  portal->show_status("Meeting deleted");
  settle();
  EXPECT_NE(find(portal, "portal-notice"), nullptr);
  delete portal;  // its pending clearing does nothing
  // ManualTimers holds the context in a QPointer, which becomes null when the portal is deleted,
  // so the entry is dropped without a call.
  timers->advance(3s);
}

TEST_F(PortalView, ButtonsAndTheJoinFieldAskTheShell) {
  Portal* portal = loaded();
  auto* field = portal->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  // Surrounding blanks are cut off and the inner ones kept. The text of blanks alone set below
  // counts as no text, so the event is the same as from the join tile.
  field->setText("  123 456 789 ");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  field->setText("   ");
  click(find(portal, "join-go"));
  click(find(portal, "tile-join"));
  click(find(portal, "tile-schedule"));
  click(find(portal, "top-schedule"));
  click(find(portal, "schedule-theater"));
  click(find(portal, "account-settings"));
  // One event for each of the seven actions above, in the same order. The checks below go by
  // index, so an added click shifts them.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(std::get<portal_event::Join>(events[0]).text, "123 456 789");
  EXPECT_EQ(std::get<portal_event::Join>(events[1]).text, std::nullopt);
  EXPECT_EQ(std::get<portal_event::Join>(events[2]).text, std::nullopt);
  EXPECT_EQ(std::get<portal_event::Schedule>(events[3]).login.user.name, "Ann Lee");
  EXPECT_TRUE(std::holds_alternative<portal_event::Schedule>(events[4]));
  EXPECT_TRUE(std::holds_alternative<portal_event::ScheduleTheater>(events[5]));
  // The event carries the login with its client, so the shell can go on talking to the same
  // server.
  EXPECT_EQ(std::get<portal_event::OpenSettings>(events[6]).login.client.base(), server.base());
  // Joining leaves the field as the user typed it.
  EXPECT_EQ(field->text(), "   ");
}

TEST_F(PortalView, CopyingPutsTheServersLinkOnTheClipboard) {
  server.on("GET", "/api/v1/home", Reply::never_answer());
  Portal* waiting = make_portal();
  // A known text on the clipboard makes it visible that the click wrote nothing, not even an empty
  // link.
  QGuiApplication::clipboard()->setText("before");
  click(find(waiting, "tile-copy"));  // no personal meeting yet
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_FALSE(waiting->status());
  delete waiting;

  server.on("GET", "/api/v1/home", Reply::json(home_json({{.id = 5}}, {})));
  Portal* portal = make_portal();
  ASSERT_TRUE(wait_until([&] { return portal->lists().home.has_value(); }));
  click(find(portal, "tile-copy"));
  // The link of the personal room, which home_json always gives the id 900. It is copied as the
  // server sent it.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://kest.example/j/c900?pwd=pw900");
  EXPECT_EQ(portal->status(), "Link copied");
  click(find(portal, "up-copy-5"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://kest.example/j/c5?pwd=pw5");
}

TEST_F(PortalView, TabsLoadTheirOwnListAndShowLoadingUntilItArrives) {
  Portal* portal = loaded();
  server.on("GET", "/api/v1/meetings?tab=upcoming", Reply::json(R"({"error":"Down for a minute."})", 500));
  click(find(portal, "nav-meetings"));
  ASSERT_TRUE(wait_until([&] { return portal->lists().load_error.has_value(); }));
  EXPECT_TRUE(shows_text(portal, "Down for a minute."));
  // The page keeps its title while the error stands in place of the list.
  EXPECT_TRUE(shows_text(portal, "Meetings"));

  server.on("GET", "/api/v1/meetings?tab=previous",
            Reply::json(R"({"sessions":[{"id":1,"meetingId":2,"topic":"Retro","started":"2026-12-01T10:00:00Z",)"
                        R"("seconds":5400,"people":1}]})"));
  server.on("GET", "/api/v1/meetings?tab=anytime", Reply::never_answer());
  click(find(portal, "tab-previous"));
  EXPECT_FALSE(portal->lists().load_error);  // cleared by the switch
  ASSERT_TRUE(wait_until([&] { return portal->lists().meetings_for(MeetingsTab::Previous) != nullptr; }));
  // The start at 10:00 UTC is 11:00 in Berlin, 5400 seconds are 1 h 30 min, and a single
  // participant is written in the singular.
  EXPECT_TRUE(shows_text(portal, "Tue, Dec 1 · 11:00 AM · 1 h 30 min · 1 person"));
  click(find(portal, "tab-anytime"));
  // The anytime request is never answered, so the loading text stays. The rows of the previous tab
  // must not remain on show meanwhile.
  EXPECT_TRUE(shows_text(portal, "Loading…"));
  EXPECT_FALSE(shows_text(portal, "Retro"));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/home", "GET /api/v1/meetings?tab=upcoming",
                                                 "GET /api/v1/meetings?tab=previous",
                                                 "GET /api/v1/meetings?tab=anytime"}));
}

// Each case opens its own portal on its own home answer. Exactly one of two things may follow: a
// sign-out event without an error line, or an error line without an event.
TEST_F(PortalView, A401SignsOutAndEveryOtherFailureIsTheErrorLine) {
  struct Case {
    const char* name;
    Reply reply;
    const char* shown;  // under "Next 7 days"; none for a sign-out
  };
  const std::vector<Case> cases = {
      {"401", Reply::json(R"({"error":"Sign in again."})", 401), nullptr},
      {"500", Reply::json(R"({"error":"Broken."})", 500), "Broken."},
      {"wrong types", Reply::json(R"({"me":{"id":"seven"},"upcoming":{},"anytime":7,"personal":[]})"),
       "That address doesn't answer as a Kest server."},
      {"not JSON", Reply::text("<html>oops</html>", 200), "That address doesn't answer as a Kest server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The events belong to the fixture and pile up over the cases, so they are emptied before the
    // next portal opens.
    events.clear();
    server.on("GET", "/api/v1/home", c.reply);
    Portal* portal = make_portal();
    // Stops at whichever outcome comes first, so a wrong one fails in the checks below and not by
    // running into the time limit.
    ASSERT_TRUE(wait_until([&] { return !events.empty() || portal->lists().load_error; }));
    if (c.shown) {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(shows_text(portal, c.shown));
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<portal_event::SignedOut>(events[0]).server_url, server.base());
      EXPECT_FALSE(portal->lists().load_error);
    }
    delete portal;
  }
}

TEST_F(PortalView, DeletingAsksOnceAndReportsEitherWay) {
  Portal* portal = loaded();
  Reply accepted = Reply::json("{}");
  // The delay keeps the first deletion running while the second click arrives. The two answers to
  // this address are used in order, so the refusal is kept for the deletion further down.
  accepted.delay = 300ms;
  server.on("POST", "/meetings/6/delete", accepted);
  server.on("POST", "/meetings/6/delete", Reply::json(R"({"error":"Only the host can delete it."})", 403));
  click(find(portal, "any-delete-6"));
  click(find(portal, "any-delete-6"));  // while the first runs: nothing
  // Status texts are cleared by timers that the test moves by hand, so the text can't vanish
  // before the wait sees it.
  ASSERT_TRUE(wait_until([&] { return portal->status() == "Meeting deleted"; }));
  // A deletion is followed by a fresh home list. The same holds for the refused one below, which
  // brings the count to three.
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 2; }));
  EXPECT_EQ(server.count("POST", "/meetings/6/delete"), 1u);
  const auto requests = server.requests();
  const auto post = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "POST"; });
  EXPECT_EQ(post->body, "{}");
  // The token comes from the scripted hello answer, so this shows that it was fetched before the
  // post was sent.
  EXPECT_EQ(post->header("X-CSRF"), "t1");

  // The server still answers with the same home list, so the row and its button are there again
  // after the reload.
  click(find(portal, "any-delete-6"));
  ASSERT_TRUE(wait_until([&] { return portal->status() == "Only the host can delete it."; }));
  ASSERT_TRUE(wait_until([&] { return server.count("GET", "/api/v1/home") == 3; }));
}

TEST_F(PortalView, NewMeetingPostsTheInstantBodyOnceAndOpensItsWindow) {
  Portal* portal = loaded();
  Reply created = Reply::json(R"({"meeting":)" + meeting_json({.id = 77, .topic = "Instant", .kind = "instant"}) + "}");
  // Keeps the first request open for the second click. That click goes to a different button,
  // which shows that all the ways to start a meeting share one guard.
  created.delay = 300ms;
  server.on("POST", "/meetings", created);
  server.on("POST", "/meetings", Reply::json(R"({"error":"Limit reached."})", 429));
  click(find(portal, "top-new"));
  click(find(portal, "tile-new"));  // while the first runs: nothing
  ASSERT_TRUE(wait_until([&] { return !meeting_windows().empty(); }));
  ASSERT_EQ(meeting_windows().size(), 1u);
  const auto& target = meeting_windows()[0]->target();
  // Code and passcode are taken from the server's answer, where meeting_json derived them from id
  // 77; the name is that of the signed-in user.
  EXPECT_EQ(target.code, "c77");
  EXPECT_EQ(target.passcode, "pw77");
  EXPECT_EQ(target.name, "Ann Lee");
  EXPECT_EQ(server.count("POST", "/meetings"), 1u);
  for (const auto& request : server.requests())
    if (request.method == "POST") EXPECT_EQ(request.body, R"({"instant":true,"theater":false})");

  // The same request with the theater flag set, this time refused. The status line shows the
  // server's reason.
  click(find(portal, "tile-theater"));
  ASSERT_TRUE(wait_until([&] { return portal->status() == "Limit reached."; }));
  EXPECT_EQ(server.requests().back().body, R"({"instant":true,"theater":true})");
  EXPECT_EQ(server.count("GET", "/api/v1/home"), 1u);  // no reload
}

TEST_F(PortalView, SigningOutAsksTheShellAtOnceAndSendsTheRequest) {
  Portal* portal = loaded();
  server.on("POST", "/api/v1/sign-out", Reply::json("{}"));
  click(find(portal, "account-sign-out"));
  // Checked right after the click, without waiting for the server: the shell is told at once and a
  // slow or failed answer can't hold up the sign-out.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<portal_event::SignedOut>(events[0]).server_url, server.base());
  ASSERT_TRUE(wait_until([&] { return server.count("POST", "/api/v1/sign-out") == 1; }));
}

TEST_F(PortalView, OutsideTextIsDrawnAsPlainText) {
  // The bytes ff and fe are never valid in UTF-8. Each is shown as one replacement character,
  // while the tags and the entity must appear letter by letter instead of being read as markup.
  Portal* portal = loaded(home_json({{.id = 5, .topic = "<b>bold</b> &amp; \xff\xfe"}}, {}));
  const QString repaired = QString::fromUtf8("<b>bold</b> &amp; \xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(shows_text(portal, repaired));
}

// Wide, the tiles and the meetings keep to the left with 48 px between them;
// narrow, the meetings take their own line as wide as it allows, up to 520.
TEST_F(PortalView, TheHomePageKeepsToTheLeftAndItsColumnFillsItsLine) {
  Portal* portal = loaded();
  const struct {
    int width;
    bool stacked;
  } cases[] = {{1800, false}, {1180, false}, {900, true}, {700, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    portal->resize(c.width, 760);
    // A new width can take several rounds of events to settle, as one layout change may post
    // another.
    for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
    // More than one child may carry this name, for instance a page being replaced, so the visible
    // one is measured.
    QWidget* page = nullptr;
    for (QWidget* shown : portal->findChildren<QWidget*>("home-page"))
      if (shown->isVisible()) page = shown;
    ASSERT_NE(page, nullptr);
    QWidget* tiles = page->findChild<QWidget*>("start-tiles");
    QWidget* column = page->findChild<QWidget*>("home-meetings");
    // Both rectangles are put into the page's coordinates, since tiles and column may have
    // different parents.
    const QRect t(tiles->mapTo(page, QPoint(0, 0)), tiles->size());
    const QRect m(column->mapTo(page, QPoint(0, 0)), column->size());
    EXPECT_EQ(t.left(), 0);
    if (c.stacked) {
      EXPECT_EQ(m.left(), 0);
      EXPECT_EQ(m.width(), std::min(520, page->width()));
    } else {
      // QRect::right is the last column inside the rectangle, hence the extra 1: tiles ending at
      // 405 and a column starting at 454 leave 454 - 405 - 1 = 48 px.
      EXPECT_EQ(m.left() - t.right() - 1, 48);
      // The column gets what the line has left after 406 px for the tiles and the gap of 48, but
      // no more than 520. A page 1000 px wide would leave it 546, so 520 applies.
      EXPECT_EQ(m.width(), std::min(520, page->width() - 406 - 48));
    }
  }
}

// Control characters have no glyph: a NUL would be drawn as a box.
TEST_F(PortalView, ControlCharactersInOutsideTextAreNotDrawn) {
  // The raw string passes the escapes on to the JSON parser, which turns them into real
  // characters. The NUL and the bell are dropped and the line break becomes a blank.
  Portal* portal = loaded(home_json({{.id = 5, .topic = R"(Plan\u0000ning\nday\u0007)"}}, {}));
  EXPECT_TRUE(shows_text(portal, "Planning day"));
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"a\tb\r\nc", u"a b  c"}, {u"\u007f\u001bx", u"x"}, {u"caf\u00e9 \u2603", u"caf\u00e9 \u2603"}};
  // A tab, a carriage return and a line feed become one blank each, so CR LF gives two. Delete and
  // escape disappear, and characters beyond ASCII stay as they are.
  for (const auto& c : cases) EXPECT_EQ(one_line(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
}

// ---- recordings ----

class RecordingDownloads : public PortalView {
 protected:
  // Scripts a list from the given entries, opens the portal and goes to its recordings page,
  // returning once the list is in. The files themselves must be scripted by the test before it
  // clicks a row.
  Portal* on_recordings(const std::vector<std::string>& recordings) {
    std::string list;
    for (const auto& r : recordings) list += (list.empty() ? "" : ",") + r;
    server.on("GET", "/api/v1/recordings", Reply::json(R"({"recordings":[)" + list + "]}"));
    Portal* portal = loaded();
    click(find(portal, "nav-recordings"));
    EXPECT_TRUE(wait_until([&] { return portal->lists().recordings.has_value(); }));
    return portal;
  }
  // Sorted because a directory is read in no particular order, and the tests compare whole lists.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RecordingDownloads, AFileIsSavedBesideAnEarlierOneShowsItsPathAndOpensWhenItIsVideo) {
  // The temporary stream is closed at the end of this statement, so the name is taken before the
  // portal starts its download.
  std::ofstream(downloads() / "Talk 2026-01-15.webm") << "earlier";
  Reply file = Reply::text("the recording", 200, "video/webm");
  // Long enough for the second click to find the first download still running. The request count
  // below shows that it was ignored.
  file.delay = 200ms;
  server.on("GET", "/r/t1.webm", file);
  server.on("GET", "/r/t2.exe", Reply::text("MZ", 200, "application/octet-stream"));
  Portal* portal = on_recordings({recording_json("t1", "Talk", 13), recording_json("t2", "Tool", 2, "done", "/r/t2.exe")});
  click(find(portal, "rec-t1"));
  EXPECT_EQ(portal->status(), "Downloading…");
  click(find(portal, "rec-t1"));  // while it runs: nothing
  ASSERT_TRUE(wait_until([&] { return portal->downloads().empty(); }));
  // The name is made of the topic, the day of creation and the ending of the link. As that name is
  // taken, a number is added and the earlier file stays untouched.
  const auto saved = downloads() / "Talk 2026-01-15 (1).webm";
  EXPECT_EQ(portal->status(), "Saved to " + saved.string());
  EXPECT_EQ(desktop->opened, std::vector<std::filesystem::path>{saved});
  EXPECT_EQ(server.count("GET", "/r/t1.webm"), 1u);

  click(find(portal, "rec-t2"));
  ASSERT_TRUE(wait_until([&] { return portal->downloads().empty(); }));
  EXPECT_EQ(desktop->opened.size(), 1u);  // a program is saved, never opened
  EXPECT_EQ(files(), (std::vector<std::string>{"Talk 2026-01-15 (1).webm", "Talk 2026-01-15.webm", "Tool 2026-01-15.exe"}));
}

TEST_F(RecordingDownloads, FailuresShowTheirTextAndLeaveNoFile) {
  // The connection breaks off in the middle of an 8 MiB body, so a part of the file may have
  // arrived before the failure.
  Reply cut;
  cut.filler_bytes = 8 << 20;
  cut.cut = true;
  server.on("GET", "/r/cut.webm", cut);
  server.on("GET", "/r/gone.webm", Reply::json(R"({"error":"broken"})", 500));
  Portal* portal = on_recordings({recording_json("cut", "Cut", 8 << 20), recording_json("gone", "Gone", 1)});
  click(find(portal, "rec-cut"));
  ASSERT_TRUE(wait_until([&] { return portal->downloads().empty(); }));
  EXPECT_EQ(portal->status(), "Couldn't reach the server. Check the address and your connection.");
  click(find(portal, "rec-gone"));
  ASSERT_TRUE(wait_until([&] { return portal->downloads().empty(); }));
  // A refused download shows a fixed text, unlike a refused deletion, which shows the reason given
  // by the server.
  EXPECT_EQ(portal->status(), "The file couldn't be downloaded.");
  // Checked after both failures, so nothing may be left of the recording that was cut off either.
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(desktop->opened.empty());
}

TEST_F(RecordingDownloads, NamesFromTheServerNeverLeaveTheDownloadsFolder) {
  server.on("GET", "/r/evil.webm", Reply::text("x", 200, "video/webm"));
  server.on("GET", "/r/blank.webm", Reply::text("y", 200, "video/webm"));
  // The slashes in the topic become dashes, which leaves a plain file name. The second entry has
  // neither topic nor date, so just the blank between them and the ending remain.
  Portal* portal = on_recordings({recording_json("evil", "../../.bashrc", 1, "done", "/r/evil.webm"),
                                  R"({"token":"blank","topic":"","by":"","created":"","seconds":0,"size":1,)"
                                  R"("status":"done","url":"/r/blank.webm"})"});
  click(find(portal, "rec-evil"));
  click(find(portal, "rec-blank"));
  ASSERT_TRUE(wait_until([&] { return portal->downloads().empty(); }));
  EXPECT_EQ(files(), (std::vector<std::string>{" .webm", "..-..-.bashrc 2026-01-15.webm"}));
  // Two folders up is where the topic would have led if it had been used as a path.
  EXPECT_FALSE(std::filesystem::exists(downloads().parent_path().parent_path() / ".bashrc"));
}

TEST_F(RecordingDownloads, ADownloadFinishingAfterThePortalIsGoneKeepsItsFileAndShowsNothing) {
  Reply slow = Reply::text("late", 200, "video/webm");
  slow.delay = 300ms;
  server.on("GET", "/r/late.webm", slow);
  Portal* portal = on_recordings({recording_json("late", "Late", 4)});
  click(find(portal, "rec-late"));
  // The request is still waiting for its answer. The download must finish without touching the
  // deleted portal.
  delete portal;
  ASSERT_TRUE(wait_until([&] { return files().size() == 1; }));
  // A finished video is normally opened, but with the portal gone the file is just kept.
  EXPECT_TRUE(desktop->opened.empty());
}

}  // namespace
}  // namespace kest::portal::testing
