// The Account section against the fake Kest server: what it shows, the
// time-zone list and its filter, the host key, the password form, removing
// the picture and signing out, with the exact bodies sent.

#include "app/settings/settings_fixture.hpp"

#include <QPointer>
#include <QSignalSpy>

#include "app/settings/account_edits.hpp"

namespace kest::settings::testing {
namespace {

// Runs the Account section against scripted server replies: a test queues the replies, opens the
// page, clicks elements by id, then checks both the widgets and the request bodies the server
// recorded. Replies must be queued before the click or page load that uses them. The page shows an
// edit before its answer arrives, so several tests delay a reply to look at the state in between.
// Widget changes and answers come through the event loop, which is why checks follow settle() or
// wait_until().
class AccountSectionTest : public SettingsTest {
 protected:
  // The reply is registered first because the page asks for the document as it opens. A failed
  // ASSERT here leaves only this helper; the calling test carries on.
  void open_account(const std::string& document = settings_document()) {
    server_.on("GET", "/api/v1/settings", Reply::json(document));
    open_page(true);
    ASSERT_EQ(page_->section(), SettingsSection::Account);
    ASSERT_NE(find("account-section"), nullptr);
  }

  QString label_text(const char* id) const {
    // A missing label yields a marker text, so a comparison fails with a readable message instead
    // of following a null pointer.
    auto* label = find<ui::Label>(id);
    return label ? label->text() : QStringLiteral("<missing>");
  }

  // The rows of the open time-zone list, by element id.
  std::vector<std::string> zone_rows() const {
    std::vector<std::string> ids;
    // A closed list gives the same empty result as an open one without matches, so tests for
    // closing look up "tz-list" itself.
    auto* list = find("tz-list");
    if (!list) return ids;
    // The search covers descendants of the list only. That keeps "tz-list" and "tz-select" out,
    // although both carry the prefix tested below.
    for (auto* box : list->findChildren<ui::Box*>()) {
      if (box->objectName().startsWith("tz-")) ids.push_back(box->objectName().toStdString());
    }
    return ids;
  }
};

TEST_F(AccountSectionTest, ShowsTheAccountAsTheDocumentGivesIt) {
  struct Case {
    const char* name;
    std::string account;
    const char* pmi;
    const char* host_key;
    const char* since;
    const char* zone;
    bool admin_badge;
    bool remove_button;
  };
  // Wraps an account object in an otherwise empty document, so the labels can depend on nothing
  // but the account.
  const auto doc = [](const std::string& account) {
    return R"({"account":)" + account +
           R"(,"defaults":{},"prefs":{},"optionLabels":{},"prefLabels":{},"timezones":[]})";
  };
  // The first account fills the optional fields and the second omits them. The number and key are
  // strings, which keeps the leading zeros of "0048151623", and the zone's "_" becomes a space
  // while its slashes stay.
  const std::vector<Case> cases = {
      {"full",
       R"({"id":1,"name":"Ann","email":"ann@example.org","admin":true,"avatar":"/a.png","timezone":
           "America/Argentina/Buenos_Aires","pmi":"0048151623","hostKey":"0012","since":"2024-03-01T10:00:00Z"})",
       "0048151623", "0012", "· member since 2024-03-01T10:00:00Z", "America/Argentina/Buenos Aires", true, true},
      {"empty", R"({"id":1,"name":"Ann","email":"ann@example.org","admin":false})", "Made the first time you use it",
       "", "· member since ", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_account(doc(c.account));
    EXPECT_EQ(label_text("account-pmi"), c.pmi);
    EXPECT_EQ(label_text("account-host-key"), c.host_key);
    EXPECT_EQ(label_text("account-since"), c.since);
    EXPECT_EQ(label_text("account-email"), "ann@example.org");
    EXPECT_EQ(find("tz-select")->findChild<ui::Label*>()->text(), c.zone);
    EXPECT_EQ(find("account-admin") != nullptr, c.admin_badge);
    EXPECT_EQ(find("avatar-remove") != nullptr, c.remove_button);
    // No picture was fetched: the initials stand in.
    EXPECT_NE(find("avatar-initials"), nullptr);
    // Each pass opens a page of its own, so the current one is removed first.
    delete page_;
  }
}

TEST_F(AccountSectionTest, TheZoneListFiltersKeepsItsFilterAndSavesTheChosenZone) {
  server_.on("POST", "/settings", Reply::json("{}"));
  open_account();
  click_id("tz-select");
  EXPECT_EQ(zone_rows(), (std::vector<std::string>{"tz-Europe/Berlin", "tz-America/New_York",
                                                   "tz-America/Argentina/Buenos_Aires", "tz-UTC"}));
  // The filter holds the focus; typed words match across "_".
  QLineEdit* filter = &*page_->inputs().timezone_filter;
  // Focus arrives through the event loop, and the simulated keys below are meant for a box that
  // already holds it.
  EXPECT_TRUE(wait_until([&] { return filter->hasFocus(); }));
  // The text is trimmed, lowercased and its inner space turned into "_", giving "new_york", which
  // is found in "America/New_York" regardless of case.
  QTest::keyClicks(filter, " NEW york ");
  settle();
  EXPECT_EQ(zone_rows(), (std::vector<std::string>{"tz-America/New_York"}));
  // The current zone is the bold one.
  EXPECT_EQ(find("tz-America/New_York")->findChild<ui::Label*>()->font().weight(), QFont::Bold);
  // Closing the list does not destroy the filter box: the page's inputs own it, so the same
  // pointer and its text are still good when the list opens again.
  click_id("tz-select");
  EXPECT_EQ(find("tz-list"), nullptr);
  click_id("tz-select");
  EXPECT_EQ(filter->text(), " NEW york ");
  // This replaces the old text as a whole; typing would have added to it.
  filter->setText("berlin");
  settle();
  click_id("tz-Europe/Berlin");
  EXPECT_EQ(find("tz-list"), nullptr);
  // The new zone is on the button straight after the click, before the answer has been waited for.
  EXPECT_EQ(find("tz-select")->findChild<ui::Label*>()->text(), "Europe/Berlin");
  EXPECT_EQ(posted("/settings"), R"({"timezone":"Europe/Berlin"})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Timezone saved."); }));
  // A successful save does not load the document again; the one request is from opening the page.
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
  // Another section closes the list.
  click_id("tz-select");
  page_->select_section(SettingsSection::Meetings);
  page_->select_section(SettingsSection::Account);
  settle();
  EXPECT_EQ(find("tz-list"), nullptr);
}

// A keystroke in the filter refills the list alone: the page around it is
// not rebuilt.
TEST_F(AccountSectionTest, TypingInTheZoneFilterRefillsOnlyTheList) {
  server_.on("POST", "/settings", Reply::json("{}"));
  open_account();
  click_id("tz-select");
  // A QPointer turns null when its widget is destroyed, so a rebuild of the page during typing
  // would show up below.
  QPointer<QWidget> section = find("account-section");
  QPointer<QWidget> select = find("tz-select");
  QLineEdit* filter = &*page_->inputs().timezone_filter;
  ASSERT_TRUE(wait_until([&] { return filter->hasFocus(); }));
  QTest::keyClicks(filter, "ber");
  settle();
  EXPECT_EQ(zone_rows(), (std::vector<std::string>{"tz-Europe/Berlin"}));
  ASSERT_TRUE(section && select);
  // Being alive is not enough: a widget kept but taken off the page would fail here.
  EXPECT_TRUE(section->isVisible());
  EXPECT_TRUE(select->isVisible());
  EXPECT_TRUE(filter->hasFocus());
  // A row made by the refill must still react to a click.
  click_id("tz-Europe/Berlin");
  EXPECT_EQ(find("tz-select")->findChild<ui::Label*>()->text(), "Europe/Berlin");
}

// Tests the matching functions directly, without opening a page.
TEST_F(AccountSectionTest, TheZoneQueryAndItsLimitOfTwoHundred) {
  EXPECT_EQ(timezone_query("  NEW york "), "new_york");
  std::vector<std::string> zones;
  // New York goes in last, at index 450, well beyond the first 200 zones.
  for (int i = 0; i < 450; ++i) zones.push_back("Zone/Number_" + std::to_string(i));
  zones.push_back("America/New_York");
  // An empty query matches everything, so the result is the first 200 zones in their given order,
  // 0 to 199.
  const auto all = matching_zones(zones, "");
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "Zone/Number_0");
  EXPECT_EQ(all.back(), "Zone/Number_199");
  // New York is found although 450 zones precede it: the limit counts matches, not zones looked
  // at.
  EXPECT_EQ(matching_zones(zones, timezone_query("new york")), (std::vector<std::string>{"America/New_York"}));
  // Only spaces are turned into "_"; a hyphen stays and finds nothing.
  EXPECT_TRUE(matching_zones(zones, timezone_query("new-york")).empty());
  EXPECT_EQ(zone_display("America/Argentina/Buenos_Aires"), "America/Argentina/Buenos Aires");
}

TEST_F(AccountSectionTest, AFailedZoneSaveShowsTheErrorAndBringsBackTheServersZone) {
  Reply refused = Reply::json(R"({"error":"Unknown zone."})", 400);
  // The delay keeps the save unanswered long enough to see the chosen zone on the button before
  // the refusal takes it back.
  refused.delay = 300ms;
  server_.on("POST", "/settings", refused);
  open_account();
  click_id("tz-select");
  click_id("tz-UTC");
  EXPECT_EQ(find("tz-select")->findChild<ui::Label*>()->text(), "UTC");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Unknown zone."); }));
  // The error and the restored zone are waited for separately, as they need not arrive together.
  EXPECT_TRUE(wait_until([&] { return page_->document()->account.timezone == "America/New_York"; }));
}

TEST_F(AccountSectionTest, ANewHostKeyShowsAtOnceAndAnAnswerWithoutOneKeepsTheOld) {
  // The replies are used in this order: the first press gets a key, the second an answer without
  // one.
  server_.on("POST", "/account/host-key", Reply::json(R"({"host_key":"555111"})"))
      .on("POST", "/account/host-key", Reply::json("{}"));
  open_account();
  click_id("host-key-new");
  EXPECT_EQ(posted("/account/host-key"), "{}");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "A new host key is ready."); }));
  settle();
  EXPECT_EQ(label_text("account-host-key"), "555111");
  // Without clearing the status, the next wait would be met at once by the text left from the
  // first press.
  page_->set_status(std::nullopt);
  click_id("host-key-new");
  EXPECT_EQ(posted("/account/host-key", 2), "{}");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "A new host key is ready."); }));
  settle();
  EXPECT_EQ(label_text("account-host-key"), "555111");
  // The new key comes from the answer itself, so neither press loads the document again.
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
}

TEST_F(AccountSectionTest, APasswordIsSentAsTypedOnlyWhenBothBoxesHoldOne) {
  server_.on("POST", "/account/password", Reply::json("{}"))
      .on("POST", "/account/password", Reply::json(R"({"error":"Your current password is wrong."})", 403));
  open_account();
  QLineEdit* current = &*page_->inputs().current_password;
  QLineEdit* fresh = &*page_->inputs().new_password;
  current->setText("old one");
  // Spaces alone count as no password. The page refuses by itself, leaves both boxes as they were
  // and sends nothing, which the first recorded body and the final count of two confirm.
  fresh->setText("   ");
  click_id("password-save");
  EXPECT_EQ(page_->error().value_or(""), "Enter your current password and a new one.");
  EXPECT_EQ(current->text(), "old one");
  EXPECT_EQ(fresh->text(), "   ");

  // Trimming serves only the emptiness check; the outer spaces are part of the password and must
  // reach the server.
  fresh->setText(" new pass ");
  fresh->setFocus();
  QTest::keyClick(fresh, Qt::Key_Return);  // Enter does what the button does
  // The boxes are emptied on sending, not on success, so this is checked without waiting for the
  // answer.
  EXPECT_EQ(current->text(), "");
  EXPECT_EQ(fresh->text(), "");
  EXPECT_EQ(posted("/account/password"), R"({"current":"old one","new":" new pass "})");
  EXPECT_TRUE(wait_until(
      [&] { return line_reads(page_->status(), "Password updated. Your other sign-ins have ended."); }));
  // The earlier complaint about the empty box must not outlast a successful change.
  EXPECT_FALSE(page_->error().has_value());

  current->setText("a");
  fresh->setText("b");
  click_id("password-save");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Your current password is wrong."); }));
  // The earlier status stays beside the error; the document is loaded again.
  EXPECT_EQ(page_->status().value_or(""), "Password updated. Your other sign-ins have ended.");
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  EXPECT_EQ(count("POST", "/account/password"), 2u);
}

TEST_F(AccountSectionTest, RemovingThePictureReloadsWithoutAStatusAndSignOutOnlyTellsTheOwner) {
  server_.on("POST", "/account/avatar/delete", Reply::json("{}"));
  open_account();
  // A status set beforehand shows whether removing the picture writes or clears one.
  page_->set_status(QStringLiteral("earlier"));
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  click_id("avatar-remove");
  EXPECT_EQ(posted("/account/avatar/delete"), "{}");
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  EXPECT_EQ(page_->status().value_or(""), "earlier");
  // The reload fetches the picture again; nothing else is on its way after it.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/avatars/7.png") == 2u; }));

  QSignalSpy events(page_, &SettingsPage::settings_event);
  // The count is taken once the reload and its picture have finished, so a later difference could
  // come only from signing out.
  const std::size_t requests = server_.requests().size();
  click_id("settings-sign-out");
  settle();
  ASSERT_EQ(events.size(), 1);
  // The page sends no request of its own here; it emits the event and leaves the rest to its
  // owner.
  EXPECT_EQ(events.at(0).at(0).value<SettingsEvent>(), SettingsEvent::SignOut);
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(AccountSectionTest, ADoublePressSendsOneRequest) {
  // The 300 ms delay keeps the first request unanswered while the second press happens.
  server_.on("POST", "/account/host-key", [] {
    Reply slow = Reply::json(R"({"host_key":"1"})");
    slow.delay = 300ms;
    return slow;
  }());
  open_account();
  click_id("host-key-new");
  click_id("host-key-new");
  EXPECT_TRUE(wait_until([&] { return page_->status().has_value(); }));
  // Gives a wrongly sent second request time to reach the server before counting.
  QTest::qWait(100);
  EXPECT_EQ(count("POST", "/account/host-key"), 1u);
  // Once answered, the button works again.
  click_id("host-key-new");
  EXPECT_EQ(posted("/account/host-key", 2), "{}");
}

// A second edit while the first is on its way carries a new value: it is
// sent after the first, and the page shows the outcome of the last one.
TEST_F(AccountSectionTest, AZoneChosenWhileTheLastIsOnItsWayIsSentAfterIt) {
  Reply slow = Reply::json("{}");
  slow.delay = 300ms;
  server_.on("POST", "/settings", slow).on("POST", "/settings", Reply::json("{}"));
  open_account();
  click_id("tz-select");
  click_id("tz-Europe/Berlin");
  click_id("tz-select");
  click_id("tz-America/New_York");
  // New York is still waiting behind Berlin when UTC is picked and takes its place. Three picks
  // therefore make two requests, Berlin and then UTC.
  click_id("tz-select");
  click_id("tz-UTC");
  EXPECT_EQ(posted("/settings"), R"({"timezone":"Europe/Berlin"})");
  EXPECT_EQ(posted("/settings", 2), R"({"timezone":"UTC"})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Timezone saved."); }));
  QTest::qWait(100);
  EXPECT_EQ(count("POST", "/settings"), 2u);
  EXPECT_EQ(find("tz-select")->findChild<ui::Label*>()->text(), "UTC");
}

TEST_F(AccountSectionTest, ASecondPasswordChangeIsSentAndItsRefusalShown) {
  Reply slow = Reply::json("{}");
  // The delay makes the second form go in while the first is unanswered. Unlike a repeated press
  // on the host key, it carries other values and so must not be dropped.
  slow.delay = 300ms;
  server_.on("POST", "/account/password", slow)
      .on("POST", "/account/password", Reply::json(R"({"error":"Your current password is wrong."})", 403));
  open_account();
  QLineEdit* current = &*page_->inputs().current_password;
  QLineEdit* fresh = &*page_->inputs().new_password;
  current->setText("a1");
  fresh->setText("b2");
  click_id("password-save");
  // The boxes were emptied by the first send and are filled again. The current password is now
  // "b2", which is right only if the first change reaches the server before this one.
  current->setText("b2");
  fresh->setText("c3");
  click_id("password-save");
  EXPECT_EQ(posted("/account/password"), R"({"current":"a1","new":"b2"})");
  EXPECT_EQ(posted("/account/password", 2), R"({"current":"b2","new":"c3"})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Your current password is wrong."); }));
  // The first answer's success is not shown over the second's refusal.
  EXPECT_FALSE(page_->status().has_value());
}

TEST_F(AccountSectionTest, MarkupInTheAccountShowsAsPlainText) {
  open_account(settings_document("", "<b>Ann</b> &amp; <i>co</i>"));
  auto* initials = find("avatar-initials");
  ASSERT_NE(initials, nullptr);
  // The initials are the first characters of the first and last words, "<b>Ann</b>" and
  // "<i>co</i>", hence "<<". Taking the first two words would give "<&", and reading the markup
  // would give letters.
  EXPECT_EQ(initials->findChild<ui::Label*>()->text(), "<<");
  EXPECT_EQ(page_->inputs().name->text(), "<b>Ann</b> &amp; <i>co</i>");
}

}  // namespace
}  // namespace kest::settings::testing
