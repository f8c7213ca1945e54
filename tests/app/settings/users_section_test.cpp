// The Users section against the fake Kest server: the rows as the document
// gives them, the add-user form with its made and copied password, resetting
// a password, administrator rights and deleting, with the exact requests;
// a list of thousands and lists of the wrong shape.

#include "app/settings/settings_fixture.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "app/settings/user_actions.hpp"

namespace kest::settings::testing {
namespace {

// Drives the settings page by its element ids and checks both what it draws and which requests
// reach the fake server. A test queues its replies on server_ before the click that needs them,
// then opens the page, mostly through open_users, which serves the settings document and selects
// the Users section. Clicks and keys go to the widgets, while page_ gives direct access to the
// inputs, status and error. Answers arrive later through the event loop, so results that depend on
// one are awaited with wait_until, and request counts tell a reload from the first load.
class UsersSectionTest : public SettingsTest {
 protected:
  // The document must be queued before open_page, which loads it. The assertion at the end leaves
  // only this helper, not the calling test, so a test goes on after it fails.
  void open_users(const std::string& document = settings_document(admin_part())) {
    server_.on("GET", "/api/v1/settings", Reply::json(document));
    open_page(true);
    page_->select_section(SettingsSection::Users);
    settle();
    ASSERT_NE(find("users-section"), nullptr);
  }

  // The element ids of a row's controls, in order.
  std::vector<std::string> controls_of(std::int64_t id) const {
    // Gathers the names of the boxes below the row, keeping those that start with "user-" but not
    // "user-row". A row that isn't drawn gives a marker entry, so the comparison fails with a
    // readable text instead of a crash on null.
    std::vector<std::string> ids;
    auto* row = find(QStringLiteral("user-row-%1").arg(id));
    if (!row) return {"<no row>"};
    for (auto* box : row->findChildren<ui::Box*>()) {
      const QString name = box->objectName();
      if (name.startsWith("user-") && !name.startsWith("user-row")) ids.push_back(name.toStdString());
    }
    return ids;
  }

  // The row must be drawn and its pills must hold a label, since neither lookup is checked for
  // null.
  std::vector<QString> pills_of(std::int64_t id) const {
    std::vector<QString> pills;
    for (auto* pill : find(QStringLiteral("user-row-%1").arg(id))->findChildren<ui::Box*>()) {
      if (pill->objectName().startsWith("pill-")) pills.push_back(pill->findChild<ui::Label*>()->text());
    }
    return pills;
  }

  QString tooltip_of(const QString& id) const { return find(id)->toolTip(); }
};

// Three users cover the cases: 7 is the signed-in administrator, 42 another administrator and -3 a
// plain user. The negative id goes into the element ids as it is, so "user-pw-" and -3 make
// "user-pw--3".
TEST_F(UsersSectionTest, RowsShowTheDocumentsUsersInOrderWithTheirBadgesAndControls) {
  open_users();
  EXPECT_EQ(find<ui::Label>("users-count")->text(), "EVERYONE (3)");
  // Own row: the key only; an administrator; a user with a temporary password.
  EXPECT_EQ(controls_of(7), (std::vector<std::string>{"user-pw-7"}));
  // Others can be promoted, demoted or deleted, but the own row above lacks both controls, so one
  // can't do this to oneself here.
  EXPECT_EQ(controls_of(42), (std::vector<std::string>{"user-pw-42", "user-admin-42", "user-delete-42"}));
  EXPECT_EQ(controls_of(-3), (std::vector<std::string>{"user-pw--3", "user-admin--3", "user-delete--3"}));
  EXPECT_EQ(pills_of(7), (std::vector<QString>{"ADMIN", "YOU"}));
  EXPECT_EQ(pills_of(42), (std::vector<QString>{"ADMIN"}));
  EXPECT_EQ(pills_of(-3), (std::vector<QString>{"TEMPORARY PASSWORD"}));
  EXPECT_EQ(find("pill-on")->findChild<ui::Label*>()->drawn_color(), palette::Palette::global().on_accent);
  // The tooltip names what a click would do, not the present state: 42 is an administrator and
  // reads "Remove admin", -3 is not and reads "Make admin".
  EXPECT_TRUE(tooltip_of("user-admin-42").contains("Remove admin"));
  EXPECT_TRUE(tooltip_of("user-admin--3").contains("Make admin"));
  // One meeting takes the singular, none takes the plural. The joined text is shown as the
  // document gives it, be it a date or "yesterday".
  EXPECT_EQ(find<ui::Label>("user-details-42")->text(), "bo@example.org · joined 2025-01-09 · 1 meeting");
  EXPECT_EQ(find<ui::Label>("user-details--3")->text(), "cy@example.org · joined yesterday · 0 meetings");
  // The made password of the document waits in its box, shown in clear.
  EXPECT_EQ(page_->inputs().new_user_password->text(), "made-pw-1");
  EXPECT_EQ(page_->inputs().new_user_password->echoMode(), QLineEdit::Normal);
}

// All cases run on one open page, so the counts are taken anew in each round and compared with one
// more than before.
TEST_F(UsersSectionTest, AddingAUserSendsTheFormThenAsksForANewPasswordAndReloads) {
  struct Case {
    const char* name;
    Reply reply;
    const char* status;
    const char* error;
  };
  // A null status or error means that it isn't checked. A warning text goes to the error and wins
  // over "emailed"; a warning that isn't text is passed over, and an answer that isn't an object
  // still counts as a plain success.
  const std::vector<Case> cases = {
      {"added", Reply::json(R"({"emailed":false})"), "User added.", nullptr},
      {"emailed", Reply::json(R"({"emailed":true})"), "User added and emailed.", nullptr},
      {"warning", Reply::json(R"({"warning":"Mail failed: no route.","emailed":true})"), nullptr,
       "Mail failed: no route."},
      {"warning of another type", Reply::json(R"({"warning":3,"emailed":true})"), "User added and emailed.", nullptr},
      {"not an object", Reply::json("[1]"), "User added.", nullptr},
  };
  // Registered once, this reply has to serve the password request of all five rounds.
  server_.on("GET", "/admin/password", Reply::json(R"({"password":"fresh-1"})"));
  open_users();
  // The three boxes are clicked once, before the loop, yet each round expects the same flags in
  // the request: adding a user clears the texts but keeps these choices.
  click_id("new-admin");
  click_id("new-email");
  click_id("new-temporary");
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("POST", "/admin/users", c.reply);
    // Drops the status of the round before, which could otherwise pass for this one's: two cases
    // in a row may expect the same text.
    page_->set_status(std::nullopt);
    const std::size_t loads = count("GET", "/api/v1/settings");
    const std::size_t made = count("GET", "/admin/password");
    // Spaces around the name and the email are trimmed before sending, but those of the password
    // belong to it and stay. The tags in the name are sent unchanged.
    page_->inputs().new_user_name->setText(" Dee <b>Ray</b> ");
    page_->inputs().new_user_email->setText(" dee@example.org");
    page_->inputs().new_user_password->setText(" pass word ");
    QLineEdit* email = &*page_->inputs().new_user_email;
    email->setFocus();
    // Return in the email box submits the form just as the button does.
    QTest::keyClick(email, Qt::Key_Return);
    // Read without waiting for the answer: the form is emptied when the request is sent, not when
    // it succeeds.
    EXPECT_EQ(page_->inputs().new_user_name->text(), "");
    EXPECT_EQ(page_->inputs().new_user_email->text(), "");
    // posted takes the ordinal of the request, counted from 1, so n has to go up once per round.
    EXPECT_EQ(posted("/admin/users", ++n),
              R"({"name":"Dee <b>Ray</b>","username":"dee@example.org","password":" pass word ","is_admin":true,)"
              R"("temporary":false,"send_details":true})");
    EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == loads + 1; }));
    EXPECT_TRUE(wait_until([&] { return count("GET", "/admin/password") == made + 1; }));
    // The made password replaces the one just sent, so the next user doesn't get the same one by
    // default.
    EXPECT_TRUE(wait_until([&] { return page_->inputs().new_user_password->text() == "fresh-1"; }));
    if (c.status) {
      EXPECT_EQ(page_->status().value_or("<none>"), c.status);
    }
    if (c.error) {
      EXPECT_EQ(page_->error().value_or("<none>"), c.error);
    }
    page_->inputs().new_user_password->setText("typed");
  }
}

// As a reset does, adding refuses an empty password and sends nothing.
TEST_F(UsersSectionTest, AddingRefusesAnEmptyPassword) {
  open_users();
  page_->inputs().new_user_name->setText("Dee");
  // Blanks alone count as empty, although a password with other characters keeps its outer spaces
  // when sent.
  page_->inputs().new_user_password->setText("   ");
  click_id("add-user");
  EXPECT_EQ(page_->error().value_or(""), "Enter a password for them.");
  // A refusal leaves the form filled in, so the name needn't be typed again.
  EXPECT_EQ(page_->inputs().new_user_name->text(), "Dee");
  // Gives a request sent by mistake time to arrive; counting at once would find none either way.
  QTest::qWait(100);
  EXPECT_EQ(count("POST", "/admin/users"), 0u);
}

TEST_F(UsersSectionTest, ADoublePressOnAddUserSendsOnce) {
  Reply slow = Reply::json("{}");
  // The delay keeps the first request on its way while the second click comes.
  slow.delay = 300ms;
  server_.on("POST", "/admin/users", slow);
  server_.on("GET", "/admin/password", Reply::json("{}"));
  open_users();
  // No password is typed, as the box already holds the made one from the document.
  page_->inputs().new_user_name->setText("Dee");
  click_id("add-user");
  click_id("add-user");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "User added."); }));
  EXPECT_EQ(count("POST", "/admin/users"), 1u);
}

TEST_F(UsersSectionTest, WithoutAMailServerDetailsAreNeverSentAndTheBoxIsDimmed) {
  server_.on("POST", "/admin/users", Reply::json("{}"));
  server_.on("GET", "/admin/password", Reply::json("{}"));
  // With false, admin_part describes a server that has no mail server set.
  open_users(settings_document(admin_part(false)));
  auto* email = find<ui::Box>("new-email");
  EXPECT_DOUBLE_EQ(email->opacity(), 0.45);
  EXPECT_TRUE(email->toolTip().contains("Set a mail server in Email first"));
  // Set on the page itself, because the dimmed box takes no click; notify then has the page draw
  // the new state.
  page_->send_details = true;  // set earlier, while mail was on
  page_->notify();
  settle();
  click_id("new-email");
  // The click changed nothing, so the wish to send details is still on. The request below says
  // false all the same, as it also depends on the mail server.
  EXPECT_TRUE(page_->send_details);
  page_->inputs().new_user_password->setText("pw");
  click_id("add-user");
  // Name and email may be empty, as only the password is checked before sending. A new user gets a
  // temporary password unless the box is turned off.
  EXPECT_EQ(posted("/admin/users"),
            R"({"name":"","username":"","password":"pw","is_admin":false,"temporary":true,"send_details":false})");
  // A made-password answer without a text leaves the box as it was.
  page_->inputs().new_user_password->setText("kept");
  EXPECT_TRUE(wait_until([&] { return count("GET", "/admin/password") == 1u; }));
  // The count goes up when the request arrives, so the answer needs a little longer to reach the
  // page.
  QTest::qWait(50);
  settle();
  EXPECT_EQ(page_->inputs().new_user_password->text(), "kept");
}

TEST_F(UsersSectionTest, TheMadePasswordIsCopiedToTheClipboardAsItStands) {
  // Replies to the same path are used in order: the first press gets the password, the second is
  // refused with 403.
  server_.on("GET", "/admin/password", Reply::json(R"({"password":"Xq7-bolt-fern"})"))
      .on("GET", "/admin/password", Reply::json(R"({"error":"Not allowed."})", 403));
  open_users();
  click_id("new-password");
  EXPECT_TRUE(wait_until([&] { return page_->inputs().new_user_password->text() == "Xq7-bolt-fern"; }));
  click_id("copy-password");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Xq7-bolt-fern");
  EXPECT_EQ(page_->status().value_or(""), "Password copied.");
  page_->inputs().new_user_password->clear();
  // Other text is put on the clipboard first, so the empty text found afterwards proves that the
  // copy ran with an empty box.
  QGuiApplication::clipboard()->setText("something else");
  click_id("copy-password");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
  // A refused request shows its text and loads nothing again.
  click_id("new-password");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Not allowed."); }));
  // The one load is that of opening the page.
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
}

TEST_F(UsersSectionTest, ResettingAPasswordUsesTheOneOpenBoxAndRefusesAnEmptyPassword) {
  server_.on("POST", "/admin/users/-3/password", Reply::json("{}"));
  open_users();
  click_id("user-pw-42");
  ASSERT_NE(find("user-pw-save-42"), nullptr);
  // All rows share this one input, so the pointer stays good while the box moves from row to row
  // and after it closes.
  QLineEdit* box = &*page_->inputs().reset_password;
  EXPECT_EQ(box->echoMode(), QLineEdit::Password);
  box->setText("  ");
  click_id("user-pw--3");  // the box moves, with its text
  EXPECT_EQ(find("user-pw-save-42"), nullptr);
  ASSERT_NE(find("user-pw-save--3"), nullptr);
  EXPECT_EQ(box->text(), "  ");
  // Two blanks are refused like an empty password, and the box stays open for another try.
  click_id("user-pw-save--3");
  EXPECT_EQ(page_->error().value_or(""), "Enter a new password for them.");
  EXPECT_NE(find("user-pw-save--3"), nullptr);
  box->setText(" s3cret ");
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Return);
  settle();
  // Saving closes the box and clears its text right away, so the password doesn't turn up in the
  // next row opened.
  EXPECT_EQ(find("user-pw-save--3"), nullptr);
  EXPECT_EQ(box->text(), "");
  EXPECT_EQ(posted("/admin/users/-3/password"), R"({"new":" s3cret "})");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "Password reset."); }));
  // A reset doesn't load the list again, unlike adding, deleting or changing rights.
  EXPECT_EQ(count("GET", "/api/v1/settings"), 1u);
  // Enter with no box open sends nothing.
  QTest::keyClick(box, Qt::Key_Return);
  settle();
  EXPECT_EQ(count("POST", "/admin/users/-3/password"), 1u);
}

// Adding drops a second press, but a second reset may carry another password, so it has to wait
// its turn and not get lost.
TEST_F(UsersSectionTest, AResetWhileTheLastIsOnItsWayIsSentAfterIt) {
  Reply slow = Reply::json("{}");
  slow.delay = 300ms;
  server_.on("POST", "/admin/users/42/password", slow)
      .on("POST", "/admin/users/42/password", Reply::json(R"({"error":"Too short."})", 400));
  open_users();
  QLineEdit* box = &*page_->inputs().reset_password;
  // Both rounds end well within the 300 ms of the first answer, so the second save comes while the
  // first is still on its way.
  for (const char* typed : {"first-pw", "second-pw"}) {
    click_id("user-pw-42");
    box->setText(typed);
    click_id("user-pw-save-42");
  }
  EXPECT_EQ(posted("/admin/users/42/password"), R"({"new":"first-pw"})");
  EXPECT_EQ(posted("/admin/users/42/password", 2), R"({"new":"second-pw"})");
  // The second answer has the last word: its error shows and no success text of the first remains
  // beside it.
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Too short."); }));
  EXPECT_FALSE(page_->status().has_value());
}

TEST_F(UsersSectionTest, PillsKeepTheirSmallTextInEveryRowWhereverItIsMade) {
  open_users();
  const auto pills = page_->findChildren<ui::Box*>(QRegularExpression("^pill-"));
  // Two pills for user 7, one for 42 and one for -3 make four.
  ASSERT_EQ(pills.size(), 4);
  for (auto* pill : pills) {
    auto* label = pill->findChild<ui::Label*>();
    // A font sized in points would give -1 here, so this also checks that the size is set in
    // pixels. The label's text tells which pill failed.
    EXPECT_EQ(label->font().pixelSize(), 11) << label->text().toStdString();
    EXPECT_EQ(label->font().weight(), QFont::Bold) << label->text().toStdString();
  }
}

TEST_F(UsersSectionTest, AdminRightsFlipAndDeletionAsksFirstThenSendsOnce) {
  server_.on("POST", "/admin/users/42/toggle-admin", Reply::json("{}"));
  Reply slow = Reply::json("{}");
  slow.delay = 300ms;
  server_.on("POST", "/admin/users/-3/delete", slow);
  open_users();
  // A mark that must survive: changing rights succeeds without a status of its own.
  page_->set_status(QStringLiteral("earlier"));
  click_id("user-admin-42");
  EXPECT_EQ(posted("/admin/users/42/toggle-admin"), "{}");
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  EXPECT_EQ(page_->status().value_or(""), "earlier");

  // The first click only arms the control and puts the question in a label. A control at rest has
  // no label, which is how the checks below tell that it is disarmed.
  click_id("user-delete-42");
  EXPECT_EQ(find("user-delete-42")->findChild<ui::Label*>()->text(), "Delete?");
  click_id("user-delete--3");  // the question moves
  EXPECT_EQ(find("user-delete-42")->findChild<ui::Label*>(), nullptr);
  // Another section disarms it.
  page_->select_section(SettingsSection::General);
  page_->select_section(SettingsSection::Users);
  settle();
  EXPECT_EQ(find("user-delete--3")->findChild<ui::Label*>(), nullptr);
  // The first click arms, the second sends and the third arms again, while the slow answer keeps
  // the deletion on its way.
  click_id("user-delete--3");
  click_id("user-delete--3");
  click_id("user-delete--3");  // arms again: no second request
  EXPECT_EQ(posted("/admin/users/-3/delete"), "{}");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->status(), "User deleted, with their meetings."); }));
  // Three loads: the opening, the change of rights and the deletion.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 3u; }));
  EXPECT_EQ(count("POST", "/admin/users/-3/delete"), 1u);
}

TEST_F(UsersSectionTest, AFailedActionShowsItsTextReloadsAndLeavesTheRowDisarmed) {
  server_.on("POST", "/admin/users/42/delete", Reply::json(R"({"error":"Can't delete the last admin."})", 400));
  open_users();
  click_id("user-delete-42");
  click_id("user-delete-42");
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "Can't delete the last admin."); }));
  // The list is loaded again after a failure too, so the rows show what the server really holds.
  EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == 2u; }));
  settle();
  EXPECT_EQ(find("user-delete-42")->findChild<ui::Label*>(), nullptr);
}

TEST_F(UsersSectionTest, FiveThousandUsersDrawOnlyTheRowsInView) {
  std::string users;
  // Id and meeting count are both i, so a row drawn with another user's data would show: row 5000
  // must read "5000 meetings".
  for (int i = 1; i <= 5000; ++i) {
    if (i > 1) users += ',';
    users += R"({"id":)" + std::to_string(i) + R"(,"name":"User )" + std::to_string(i) + R"(","email":"u)" +
             std::to_string(i) + R"(@example.org","admin":false,"joined":"2025","meetings":)" + std::to_string(i) +
             R"(,"you":false})";
  }
  const std::string admin = R"(,"admin":{"registration":false,"workerMinutes":1,"maxParticipants":2,"users":[)" +
                            users + R"(],"turnstile":{"on":false}})";
  open_users(settings_document(admin));
  EXPECT_EQ(find<ui::Label>("users-count")->text(), "EVERYONE (5000)");
  // Counts the row widgets that exist, not the users, so a list that built all 5000 rows would
  // fail the limit of 40.
  const auto rows = [&] { return page_->findChildren<QWidget*>(QRegularExpression("^user-row-")).size(); };
  EXPECT_GT(rows(), 0);
  EXPECT_LT(rows(), 40);
  // Scrolled to the end, the last user is drawn.
  auto* pane = find<QScrollArea>("settings-pane");
  pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
  settle();
  ASSERT_NE(find("user-row-5000"), nullptr);
  EXPECT_EQ(find<ui::Label>("user-details-5000")->text(), "u5000@example.org · joined 2025 · 5000 meetings");
  // An open reset box in the middle keeps the rows around it.
  page_->reset_user = 4999;
  page_->notify();
  settle();
  EXPECT_NE(find("user-pw-save-4999"), nullptr);
  EXPECT_NE(find("user-row-5000"), nullptr);
  EXPECT_LT(rows(), 40);
}

TEST_F(UsersSectionTest, AUserListOfTheWrongShapeIsRefusedAsAWholeWithItsText) {
  // The three shapes are an object in place of the list, an id that is text and a name that is a
  // list.
  const std::vector<std::string> lists = {
      R"("users":{"id":1})",
      R"("users":[{"id":"one","name":"A","email":"a","admin":false,"joined":"x","meetings":1,"you":false}])",
      R"("users":[{"id":1,"name":["A"],"email":"a","admin":false,"joined":"x","meetings":1,"you":false}])",
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list);
    server_.on("GET", "/api/v1/settings",
               Reply::json(settings_document(R"(,"admin":{"registration":false,"workerMinutes":1,)"
                                             R"("maxParticipants":2,)" +
                                             list + R"(,"turnstile":{"on":false}})")));
    open_page(true);
    // One bad field refuses the whole document, with the text used for an address that isn't a
    // Kest server. It is read without waiting, so open_page must return after the answer.
    EXPECT_EQ(page_->error().value_or(""), "That address doesn't answer as a Kest server.");
    page_->select_section(SettingsSection::Users);
    settle();
    EXPECT_EQ(find("users-section"), nullptr);
    // Each round opens a page of its own, so this one goes before the next document is served.
    delete page_;
  }
}

TEST_F(UsersSectionTest, MarkupInNamesShowsAsWritten) {
  const std::string admin =
      R"(,"admin":{"registration":false,"workerMinutes":1,"maxParticipants":2,"users":[
        {"id":5,"name":"<img src=x onerror=alert(1)>","email":"<b>e</b>","admin":false,"joined":"<i>now</i>",
         "meetings":2,"you":false}],"turnstile":{"on":false}})";
  open_users(settings_document(admin));
  bool found = false;
  // The name's label is looked up by its text, which has to match the markup character for
  // character.
  for (auto* label : find("user-row-5")->findChildren<ui::Label*>()) {
    if (label->text() == "<img src=x onerror=alert(1)>") found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(find<ui::Label>("user-details-5")->text(), "<b>e</b> · joined <i>now</i> · 2 meetings");
}

}  // namespace
}  // namespace kest::settings::testing
