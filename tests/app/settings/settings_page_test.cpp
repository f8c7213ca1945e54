// The settings page against the fake Kest server: how it opens, its rail,
// the saves of every section with their exact bodies and texts, failures,
// the overview's reloads, and the text inputs across rebuilds.

#include "app/settings/settings_fixture.hpp"

#include <QKeyEvent>

#include "app/store/store.hpp"

namespace kest::settings::testing {
namespace {

// Drives the whole settings page, in the first two tests opened through the app and after that
// mostly by the fixture's open_page, and compares what reaches the server and what the page shows
// with exact texts. Replies are registered before the page opens, because opening it signed in
// loads the document at once. Tests select a section, settle so that its widgets exist, and then
// click or type by object name. posted() counts the POSTs to a path from the server's start, so
// loops over cases carry a running number. rail_ids keeps only the rail's boxes whose name is a
// section's label.
std::vector<QString> rail_ids(SettingsPage* page) {
  std::vector<QString> ids;
  auto* rail = page->findChild<QWidget*>("settings-rail");
  for (QWidget* widget : rail->findChildren<ui::Box*>()) {
    for (auto section : all_sections) {
      if (widget->objectName() == section_label(section)) ids.push_back(widget->objectName());
    }
  }
  return ids;
}

TEST_F(SettingsTest, OpensFromTheWelcomeScreenWithLocalSectionsOnlyAndEscapeCloses) {
  auto* app = make_app();
  app::testing::AppTest::click(app->findChild<QWidget*>("welcome-settings"));
  SettingsPage* page = app->settings();
  ASSERT_NE(page, nullptr);
  // Without an account the page starts on the first local section.
  EXPECT_EQ(page->section(), SettingsSection::AudioVideo);
  EXPECT_EQ(rail_ids(page), (std::vector<QString>{"Audio & video", "Keyboard shortcuts"}));
  // About is on the page although rail_ids doesn't list it.
  EXPECT_NE(page->findChild<QWidget*>("About"), nullptr);
  EXPECT_NE(page->findChild<QWidget*>("local-mirror"), nullptr);
  EXPECT_EQ(page->findChild<ui::Label*>("settings-title")->text(), "Audio & video");
  QTest::keyClick(page, Qt::Key_Escape);
  settle();
  EXPECT_EQ(app->settings(), nullptr);
}

TEST_F(SettingsTest, OpensFromThePortalLoadsTheDocumentAndListsServerSectionsForAnAdministrator) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part()), 200));
  auto* app = make_app();
  app->open_portal(login_for(server_.base()));
  settle();
  app::testing::AppTest::click(app->findChild<QWidget*>("account-settings"));
  SettingsPage* page = app->settings();
  ASSERT_NE(page, nullptr);
  // Checked before the wait for the document: the section is chosen on opening, not when the
  // answer arrives.
  EXPECT_EQ(page->section(), SettingsSection::Account);
  EXPECT_TRUE(wait_until([&] { return page->document().has_value(); }));
  settle();
  // Opening from the portal loads the document once.
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
  EXPECT_EQ(rail_ids(page), (std::vector<QString>{"Account", "Meetings", "Audio & video", "Keyboard shortcuts",
                                                  "Overview", "General", "Users", "Security", "Email"}));
  // The back button closes and hands the loaded account to the portal.
  app::testing::AppTest::click(page->findChild<QWidget*>("settings-back"));
  EXPECT_EQ(app->settings(), nullptr);
}

TEST_F(SettingsTest, WhileTheDocumentLoadsThePaneWaitsAndALoadFailureShowsItsText) {
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"older server", Reply::text("nothing", 404),
       "This server runs a Kest from before these settings came to the app. Change them in Settings on its website, "
       "or update the server."},
      {"refused", Reply::json(R"({"error":"You are not allowed."})", 403), "You are not allowed."},
      {"wrong types", Reply::json(R"({"account":{"id":"seven"},"defaults":[],"prefs":1})"),
       "That address doesn't answer as a Kest server."},
  };
  // Each round opens a fresh page on the same server, with the settings reply changed beforehand.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/api/v1/settings", c.reply);
    open_page(true);
    // The last case is a 200 answer with valid JSON but fields of the wrong type, and it reads
    // like an address that isn't a Kest server.
    EXPECT_EQ(page_->error().value_or("<none>").toStdString(), c.error);
    ASSERT_NE(find<ui::Label>("settings-waiting"), nullptr);
    // The waiting label stays after a failure but loses its text, as the error line now tells what
    // happened.
    EXPECT_EQ(find<ui::Label>("settings-waiting")->text(), "");
    // A section that needs no document still opens after the failed load.
    page_->select_section(SettingsSection::KeyboardShortcuts);
    settle();
    EXPECT_NE(find("shortcuts-section"), nullptr);
    delete page_;
  }
}

TEST_F(SettingsTest, MeetingDefaultsSaveOneKeyAtATimeAndChangeTheLocalCopyAtOnce) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  server_.on("POST", "/settings", Reply::json("{}"));
  open_page(true);
  page_->select_section(SettingsSection::Meetings);
  settle();
  // Labels from the server, or the key with spaces; a non-boolean reads off.
  EXPECT_NE(find("defaults-waiting_room")->findChild<ui::Label*>(), nullptr);
  // The document has no label for auth_only, so the key itself is shown with its underscore as a
  // space.
  EXPECT_EQ(find("defaults-auth_only")->findChildren<ui::Label*>().back()->text(), "auth only");

  struct Case {
    std::vector<QString> clicks;
    const char* body;
  };
  // The expected values follow from the document: waiting_room is true and turns false, while
  // mute_on_entry is "yes", which counts as off, so its first click sends true. The two lists send
  // the value of the chosen option, not its position.
  const std::vector<Case> cases = {
      {{"defaults-waiting_room"}, R"({"defaults":{"waiting_room":false}})"},
      {{"defaults-mute_on_entry"}, R"({"defaults":{"mute_on_entry":true}})"},
      {{"dd-share", "dd-share-1"}, R"({"defaults":{"share":"host"}})"},
      {{"dd-chat", "dd-chat-3"}, R"({"defaults":{"chat":"none"}})"},
  };
  // Runs on across the cases, so the third case waits for the third POST to /settings.
  std::size_t n = 0;
  for (const auto& c : cases) {
    for (const auto& id : c.clicks) click_id(id);
    EXPECT_EQ(posted("/settings", ++n), c.body);
  }
  // The local copy took every change in place; a new key would go last.
  EXPECT_EQ(page_->document()->defaults.dump(),
            R"({"waiting_room":false,"share":"host","chat":"none","mute_on_entry":true})");
  // These saves are silent: a successful one leaves no status text and causes no reload.
  EXPECT_FALSE(page_->status().has_value());
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
}

TEST_F(SettingsTest, OneChoiceListIsOpenAtATimeAndAnUnknownValueShowsAsItself) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  open_page(true);
  page_->select_section(SettingsSection::Meetings);
  settle();
  // "everyone-else" is none of the list's own choices and is shown as the server sent it.
  EXPECT_EQ(find("dd-chat")->findChild<ui::Label*>()->text(), "everyone-else");
  click_id("dd-share");
  ASSERT_NE(find("dd-share-0"), nullptr);
  // The current value's option is the bold one.
  EXPECT_EQ(find("dd-share-0")->findChild<ui::Label*>()->font().weight(), QFont::Bold);
  EXPECT_NE(find("dd-share-1")->findChild<ui::Label*>()->font().weight(), QFont::Bold);
  // The accent border marks the open list, the plain one a closed list.
  EXPECT_EQ(find<ui::Box>("dd-share")->border_color(), palette::Palette::global().accent);
  EXPECT_EQ(find<ui::Box>("dd-chat")->border_color(), palette::Palette::global().border);
  // Opening the second list closes the first, and one more click on an open list closes it.
  click_id("dd-chat");
  EXPECT_EQ(find("dd-share-0"), nullptr);
  ASSERT_NE(find("dd-chat-0"), nullptr);
  click_id("dd-chat");
  EXPECT_EQ(find("dd-chat-0"), nullptr);
}

TEST_F(SettingsTest, AFailedSaveShowsTheServersTextAndReloadsTheDocument) {
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"refused", Reply::json(R"({"error":"Not allowed here."})", 403), "Not allowed here."},
      {"broken", Reply::json(R"({"error":"Something broke."})", 500), "Something broke."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestServer server;
    server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
    server_.on("POST", "/settings", c.reply);
    // The server outlives the pages of both rounds, so the count starts from what earlier rounds
    // left. Opening adds one load and the failed save another, hence the two more below: the
    // second round starts at 2 and waits for 4.
    const std::size_t loads = count("GET", "/api/v1/settings");
    open_page(true);
    page_->select_section(SettingsSection::Meetings);
    settle();
    click_id("defaults-waiting_room");
    EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), c.error); }));
    EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == loads + 2; }));
    // The reload brings the server's value back.
    EXPECT_TRUE(wait_until([&] { return page_->document()->defaults["waiting_room"] == true; }));
    delete page_;
  }
}

TEST_F(SettingsTest, ANameIsSavedTrimmedOnEnterOrLeavingOnceAndNeverEmpty) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  server_.on("POST", "/settings", Reply::json("{}"));
  open_page(true);
  page_->select_section(SettingsSection::Meetings);  // the Account section draws no box yet
  settle();
  // The page owns this input and keeps it apart from the section's widgets, so it can be reached
  // while another section is shown.
  QLineEdit* name = &*page_->inputs().name;
  EXPECT_EQ(name->text(), "Ann Lee");
  // Shown in a scratch place so that it can hold the focus.
  name->setParent(page_);
  name->show();
  name->setFocus();
  name->setText("  Ann Berg ");
  // Enter saves the trimmed name, and the focus leaving the box right after it must not save the
  // same name again.
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(posted("/settings"), R"({"name":"Ann Berg"})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Name saved."); }));
  find("settings-back")->setFocus();  // leaving the box sends nothing more
  name->setFocus();
  // An emptied name is not sent when the box is left, so the count below stays at one.
  name->clear();
  find("settings-back")->setFocus();
  settle();
  EXPECT_EQ(count("POST", "/settings"), 1u);
  // The local copy holds the saved name without a reload.
  EXPECT_EQ(page_->document()->account.name, "Ann Berg");
}

TEST_F(SettingsTest, ServerLimitsAreSentAsTypedOnlyWhenChanged) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("POST", "/admin/instance", Reply::json("{}"));
  open_page(true);
  page_->select_section(SettingsSection::General);
  settle();
  QLineEdit* minutes = find<QLineEdit>("worker_minutes");
  QLineEdit* participants = find<QLineEdit>("max_participants");
  ASSERT_NE(minutes, nullptr);
  EXPECT_EQ(minutes->text(), "60");
  // The limits appear as the server gave them, even a negative one.
  EXPECT_EQ(participants->text(), "-5");
  minutes->setFocus();
  // Trimmed, this equals the loaded 60, so Enter sends nothing.
  minutes->setText(" 60 ");
  QTest::keyClick(minutes, Qt::Key_Return);
  settle();
  EXPECT_EQ(count("POST", "/admin/instance"), 0u);
  participants->setFocus();
  // The page doesn't check that the text is a number; judging it is left to the server.
  participants->setText("many");
  minutes->setFocus();  // leaving the box saves
  // Both limits go out together, as strings, even though only one was changed.
  EXPECT_EQ(posted("/admin/instance"), R"({"worker_minutes":"60","max_participants":"many"})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Server settings saved."); }));
  // One load from opening the page and one after the save. The reloaded document still says -5,
  // which must not overwrite the typed text.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  // The boxes keep what was typed across the reload.
  EXPECT_EQ(participants->text(), "many");
}

TEST_F(SettingsTest, TheFocusedBoxKeepsFocusAndCaretAcrossRebuilds) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  open_page(true);
  page_->select_section(SettingsSection::Email);
  settle();
  QLineEdit* host = find<QLineEdit>("mail_host");
  ASSERT_NE(host, nullptr);
  host->setFocus();
  // A place inside the text, so that a caret reset to the start or the end would be noticed.
  host->setCursorPosition(4);
  ASSERT_EQ(page_->focusWidget(), host);
  // Each notify makes the page rebuild its widgets; several rounds show that focus and caret
  // survive more than one rebuild.
  for (int round = 0; round < 3; ++round) {
    page_->notify();
    settle();
  }
  EXPECT_EQ(page_->focusWidget(), host);
  EXPECT_EQ(host->cursorPosition(), 4);
  EXPECT_TRUE(host->isVisible());
  // Rebuilding around the focused box must not pass for a save of the form.
  EXPECT_EQ(count("POST", "/admin/mail"), 0u);
}

TEST_F(SettingsTest, MailSaveSendsTheFormInOrderAndTellsWhetherEmailIsOn) {
  // Exactly one of status and error is set in each case; the other is null, and the checks below
  // choose by it.
  struct Case {
    Reply reply;
    const char* status;
    const char* error;
  };
  // Only a boolean true for "on" counts as email being on. The string "yes" and an answer without
  // the mail part both report it as off, though the save itself succeeded.
  const std::vector<Case> cases = {
      {Reply::json(R"({"mail":{"on":true}})"), "Email settings saved.", nullptr},
      {Reply::json(R"({"mail":{"on":"yes"}})"), "Email is off.", nullptr},
      {Reply::json("{}"), "Email is off.", nullptr},
      {Reply::json(R"({"error":"The mail server refused the login."})", 400), nullptr,
       "The mail server refused the login."},
  };
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  open_page(true);
  page_->select_section(SettingsSection::Email);
  settle();
  std::size_t n = 0;
  // All cases share one page, so each round fills in host and password again: a successful save
  // before it has emptied the password box.
  for (const auto& c : cases) {
    server_.on("POST", "/admin/mail", c.reply);
    find<QLineEdit>("mail_host")->setText(" smtp.new.test ");
    // The host is sent trimmed, but the password keeps its spaces, since they may belong to it.
    find<QLineEdit>("mail_password")->setText(" secret ");
    click_id("dd-mail-security");
    // The document starts with starttls; the option at index 1 is tls.
    click_id("dd-mail-security-1");
    QLineEdit* port = find<QLineEdit>("mail_port");
    port->setFocus();
    // Enter in any one box sends the whole form; the port itself was not touched.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(posted("/admin/mail", ++n),
              R"({"host":"smtp.new.test","port":"587","security":"tls","from":"Kest <kest@kest.test>",)"
              R"("username":"mailer","password":" secret "})");
    // A saved password leaves the box (only then is this answer in: the
    // status may still read as the last one's); a refused one stays for the
    // next try.
    QLineEdit* password = find<QLineEdit>("mail_password");
    const bool shown =
        c.status ? wait_until([&] { return password->text().isEmpty() && line_reads(page_->status(), c.status); })
                 : wait_until([&] { return line_reads(page_->error(), c.error); });
    EXPECT_TRUE(shown) << (c.status ? c.status : c.error);
    EXPECT_EQ(password->text(), c.status ? "" : " secret ");
  }
}

TEST_F(SettingsTest, ServerActionsPostTheirBodiesAndShowTheirTexts) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("POST", "/admin/mail/test", Reply::json("{}"));
  server_.on("POST", "/admin/registration", Reply::json("{}"));
  server_.on("POST", "/admin/turnstile/disable", Reply::json("{}"));
  open_page(true);

  page_->select_section(SettingsSection::Email);
  settle();
  click_id("mail-test");
  EXPECT_EQ(posted("/admin/mail/test"), "{}");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Test message sent to you."); }));

  page_->select_section(SettingsSection::General);
  settle();
  click_id("reg-open");
  // The document still says registration is closed until the reload is in, so both clicks ask for
  // open and neither turns the other back.
  click_id("reg-open");  // before the reload: the same value again
  EXPECT_EQ(posted("/admin/registration", 1), R"({"open":true})");
  EXPECT_EQ(posted("/admin/registration", 2), R"({"open":true})");

  page_->select_section(SettingsSection::Security);
  settle();
  EXPECT_EQ(find<ui::Label>("ts-keys")->text(), "Site key 0x4AAA · secret ends in b7f1");
  click_id("ts-off");
  EXPECT_EQ(posted("/admin/turnstile/disable"), "{}");
  click_id("ts-website");
  // The address goes to the opener that open_page installed, so no browser starts.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].toStdString(), server_.base() + "/#settings-security");
}

TEST_F(SettingsTest, LosingAdministratorRightsMovesThePageToAccountWithANotice) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("POST", "/admin/registration", Reply::json("{}"));
  open_page(true);
  page_->select_section(SettingsSection::General);
  settle();
  // Changed only after the page has loaded as an administrator, so the reload that follows the
  // save is the first answer without the admin part.
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  click_id("reg-open");
  EXPECT_TRUE(wait_until([&] { return page_->section() == SettingsSection::Account; }));
  EXPECT_EQ(page_->status().value_or(""), "This account is no longer an admin on this server.");
  settle();
  // The Server sections leave the rail along with the admin part.
  EXPECT_EQ(find("Overview"), nullptr);
}

TEST_F(SettingsTest, TheOverviewShowsItsFiguresAndReloadsAfterEachAnswerWhileSelected) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("GET", "/api/v1/server", Reply::json(overview_document()));
  open_page(true);
  // Set before the section is selected, so that the loop runs at the short interval from its first
  // round.
  page_->set_overview_interval(150ms);
  page_->select_section(SettingsSection::Overview);
  EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
  settle();
  auto value = [&](const char* label) {
    return find(QStringLiteral("tile-") + label)->findChild<ui::Label*>("tile-value")->text();
  };
  EXPECT_EQ(value("Live meetings"), "2");
  // The sum of the people present in both live meetings, 3 and 4.
  EXPECT_EQ(value("People in meetings"), "7");
  // 1572864 bytes divided by 1048576 is 1.5.
  EXPECT_EQ(value("Recordings"), "1.5 MB");
  EXPECT_EQ(value("Shared files"), "0.0 MB");
  EXPECT_EQ(find<ui::Label>("overview-version")->text().toStdString(),
            server_.base().substr(7) + " runs Kest 2.4.1.");
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/server") >= 3u; }));
  page_->select_section(SettingsSection::Meetings);
  settle();
  const std::size_t loads = count("GET", "/api/v1/server");
  // More than three intervals of 150 ms, so a loop that went on would send more than the one
  // request allowed for.
  QTest::qWait(500);
  EXPECT_LE(count("GET", "/api/v1/server"), loads + 1);  // at most the one already on its way

  server_.on("GET", "/api/v1/server", Reply::text("nothing", 404));
  // Selecting the section again asks anew, and a 404 for this path gets a text of its own, as the
  // other Server sections still work.
  page_->select_section(SettingsSection::Overview);
  EXPECT_TRUE(wait_until([&] { return page_->error().has_value(); }));
  EXPECT_EQ(page_->error()->toStdString(),
            "This server runs a Kest from before Overview came to the app. Update the server to see it; the other "
            "Server sections work.");
}

TEST_F(SettingsTest, AboutTellsTheVersionAndTheServer) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  open_page(true);
  page_->select_section(SettingsSection::About);
  settle();
  EXPECT_EQ(find<ui::Label>("about-server")->text().toStdString(),
            "Signed in to " + server_.base().substr(7) + ", which runs Kest 2.4.1.");
  // This version is not the 2.4.1 from the document, which belongs to the server.
  EXPECT_EQ(find("about-notes")->findChild<ui::Label*>()->text(), "What's new in 1.2.0-beta.11");
  click_id("about-notes");
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(SettingsTest, DisplayAddressDropsSchemesAndTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://kest.example:8443/", "kest.example:8443"},
      {"http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"https://host.example/base///", "host.example/base"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(display_address(login_for(url)).value_or("<none>").toStdString(), shown) << url;
  }
  // Without a login there is no address to show.
  EXPECT_FALSE(display_address(std::nullopt).has_value());
}

TEST_F(SettingsTest, AMegabyteOfTextStaysInItsBoxAndIsSentWhole) {
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("POST", "/admin/instance", Reply::json(R"({"error":"Not a number."})", 400));
  open_page(true);
  page_->select_section(SettingsSection::General);
  settle();
  QLineEdit* participants = find<QLineEdit>("max_participants");
  // 1 << 20 is 1048576 characters, all digits, so that the text needs no escaping in the JSON
  // body.
  const QString long_text(1 << 20, QLatin1Char('7'));
  participants->setFocus();
  participants->setText(long_text);
  QTest::keyClick(participants, Qt::Key_Return);
  // A line edit lays out a megabyte slowly: generous bounds.
  EXPECT_EQ(posted("/admin/instance", 1, 60s),
            R"({"worker_minutes":"60","max_participants":")" + long_text.toStdString() + R"("})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Not a number."); }, 60s));
  // The refused text stays in the box in full, neither cut short nor replaced by the server's -5.
  EXPECT_EQ(participants->text(), long_text);
}

}  // namespace
}  // namespace kest::settings::testing
