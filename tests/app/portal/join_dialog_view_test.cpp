// The join dialog in the root view: prefill, the server field that a link
// hides, the target it hands over and what it keeps of the guest name.

#include <QLineEdit>

#include "app/meeting/meeting_window.hpp"
#include "app/app_test_support.hpp"
#include "app/portal/join_dialog.hpp"
#include "app/ui/label.hpp"

namespace kest::join_dialog {
namespace {

using app::testing::AppTest;

// Hidden windows are left out, because a closed one can remain among the top-level widgets until
// it is deleted. The pointers are borrowed and are good only while the windows live.
std::vector<meeting::MeetingWindow*> meeting_windows() {
  std::vector<meeting::MeetingWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<meeting::MeetingWindow*>(widget); window && window->isVisible())
      windows.push_back(window);
  }
  return windows;
}

// The server and the cookie here are what a signed-in join is later expected to carry into the
// meeting window.
portal::Login signed_in() {
  api::Me user;
  user.name = "Ann Lee";
  user.email = "ann@example.org";
  return portal::Login{
      .server_name = "Home", .user = user, .client = api::ApiClient("https://home.example.org", {{"sid", "s1"}})};
}

// Call open() before anything else here: input(), type() and dialog_open() go through pointers
// that are null until then.
class JoinDialogView : public AppTest {
 protected:
  // The dialog opened from the welcome screen, or from the portal with a Login.
  JoinDialog* open(bool from_portal, std::optional<std::string> text = std::nullopt) {
    app_ = make_app();
    if (from_portal) {
      app_->open_portal(signed_in());
      settle();
      // The portal's own signal is emitted instead of clicking a button, so that a text can be
      // passed along. The settle before it gives the portal page time to be ready.
      emit std::get<app::page::Portal>(app_->page()).view->portal_event(portal::portal_event::Join{text});
    } else {
      click(find(app_, "welcome-join"));
    }
    settle();
    dialog_ = find<JoinDialog>(app_, "join-dialog");
    return dialog_;
  }

  QLineEdit* input(const char* id) { return find<QLineEdit>(dialog_, id); }
  // Replaces the whole text at once and then lets the dialog render. The test on focus sends real
  // keys instead, since setting the text this way doesn't depend on where the focus is.
  void type(const char* id, const QString& text) {
    input(id)->setText(text);
    settle();
  }
  bool dialog_open() const { return std::holds_alternative<app::dialog::Join>(app_->modal()); }

  app::KestApp* app_ = nullptr;
  JoinDialog* dialog_ = nullptr;
  std::vector<std::optional<meeting::MeetingTarget>> targets_;
};

TEST_F(JoinDialogView, AGuestDialogIsPrefilledFromTheStoreAndFocusesTheMeetingField) {
  auto& saved = store::Store::global_mut().saved;
  // With two saved servers, the field is expected to show the last of them, b.example.org.
  saved.servers = {store::SavedServer{.url = "https://a.example.org"},
                   store::SavedServer{.url = "https://b.example.org"}};
  saved.guest_name = "Bo Guest";
  ASSERT_NE(open(false), nullptr);
  EXPECT_EQ(input("join-link")->text(), "");
  EXPECT_EQ(input("join-link")->placeholderText(), "Meeting ID or link");
  EXPECT_EQ(input("join-server")->text(), "https://b.example.org");
  EXPECT_EQ(input("join-name")->text(), "Bo Guest");
  EXPECT_EQ(input("join-name")->placeholderText(), "Your name");
  EXPECT_EQ(app_->focusWidget(), input("join-link"));
  EXPECT_EQ(find<ui::Box>(dialog_, "join-submit")->findChild<ui::Label*>()->text(), "Join");
}

TEST_F(JoinDialogView, APortalDialogIsPrefilledFromTheLoginAndTheText) {
  // A guest name is saved too, to show that the login's name wins over it.
  store::Store::global_mut().saved.guest_name = "Bo Guest";
  ASSERT_NE(open(true, "hello"), nullptr);
  EXPECT_EQ(input("join-link")->text(), "hello");
  EXPECT_EQ(input("join-server")->text(), "https://home.example.org");
  EXPECT_EQ(input("join-name")->text(), "Ann Lee");
}

TEST_F(JoinDialogView, ALinkHidesTheServerFieldWhichKeepsItsText) {
  open(false);
  type("join-server", "kest.example.org");
  EXPECT_TRUE(input("join-server")->isVisible());
  type("join-link", "kest.example.org/j/123");
  EXPECT_FALSE(input("join-server")->isVisible());
  // The hidden field is still a child of the dialog. Were it removed and built anew, the text
  // typed before the link would be lost.
  EXPECT_EQ(find(dialog_, "join-server")->parentWidget(), dialog_);
  type("join-link", "123");
  EXPECT_TRUE(input("join-server")->isVisible());
  EXPECT_EQ(input("join-server")->text(), "kest.example.org");
}

// A link typed key by key: the server field goes as the text becomes a link,
// and the keys keep landing in the meeting field, as do the error's.
TEST_F(JoinDialogView, TheFocusStaysInTheFieldTypedInThroughEveryRender) {
  store::Store::global_mut().saved.guest_name = "Bo Guest";
  open(false);
  QLineEdit* link = input("join-link");
  ASSERT_EQ(app_->focusWidget(), link);
  // The keys go to whichever widget has the focus, not straight to the meeting field. If a render
  // moved the focus partway, for instance when /j/ is complete and the server field disappears,
  // the rest would land elsewhere and the text would come out short.
  for (const QChar c : QStringLiteral("https://kest.example.org/j/123456789")) {
    QTest::keyClicks(QApplication::focusWidget(), QString(c));
    settle();
  }
  EXPECT_EQ(link->text(), "https://kest.example.org/j/123456789");
  EXPECT_EQ(input("join-name")->text(), "Bo Guest");
  EXPECT_FALSE(input("join-server")->isVisible());
  EXPECT_EQ(app_->focusWidget(), link);
  // Back to a plain ID: the server field comes back, the focus stays.
  link->selectAll();
  // The selection is replaced, which leaves just "1". That is no link, and it is too short for an
  // ID, so pressing Return brings up the error.
  QTest::keyClicks(QApplication::focusWidget(), "1");
  settle();
  EXPECT_TRUE(input("join-server")->isVisible());
  EXPECT_EQ(app_->focusWidget(), link);
  // The error note arrives with a render of its own.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(dialog_->error().has_value());
  QTest::keyClicks(QApplication::focusWidget(), "2");
  // The result "12" shows that the error's render neither moved the focus nor selected the text;
  // with a selection, the new key would have replaced the "1".
  EXPECT_EQ(link->text(), "12");
}

// Eight digits is one short of an ID. The new name "After" must not reach the store, since the
// guest name is kept only when the join goes through.
TEST_F(JoinDialogView, AFailedCheckShowsItsTextAndKeepsTheGuestName) {
  store::Store::global_mut().saved.guest_name = "Before";
  open(false);
  type("join-link", "12345678");
  type("join-name", "After");
  click(find(dialog_, "join-submit"));
  EXPECT_EQ(dialog_->error(), "Enter a meeting ID (nine digits or more) or a meeting link.");
  EXPECT_TRUE(dialog_open());
  EXPECT_TRUE(meeting_windows().empty());
  EXPECT_EQ(store::Store::global().saved.guest_name, "Before");
}

// Spaces are dropped inside and around the ID and at the ends of the name, while the space within
// "Bo Guest" stays. The trimmed name is what gets stored.
TEST_F(JoinDialogView, AGuestJoinOpensTheMeetingWindowAndKeepsTheName) {
  open(false);
  type("join-link", " 123 456 789 ");
  type("join-server", "http://127.0.0.1:9");
  type("join-name", "  Bo Guest ");
  QTest::keyClick(input("join-name"), Qt::Key_Return);
  settle();
  EXPECT_FALSE(dialog_open());
  const auto windows = meeting_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->target().code, "123456789");
  EXPECT_EQ(windows[0]->target().name, "Bo Guest");
  EXPECT_EQ(windows[0]->target().client.base(), "http://127.0.0.1:9");
  EXPECT_EQ(windows[0]->target().client.cookies(), api::CookieJar{});
  EXPECT_EQ(store::Store::global().saved.guest_name, "Bo Guest");
}

// Nothing is typed into the server or name field: both come from the login. Because the server
// matches, the window's client carries the session cookie, and the saved guest name stays as it
// was.
TEST_F(JoinDialogView, ASignedInJoinSharesTheSessionAndLeavesTheGuestName) {
  store::Store::global_mut().saved.guest_name = "Bo Guest";
  open(true);
  type("join-link", "123456789");
  click(find(dialog_, "join-submit"));
  const auto windows = meeting_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->target().client.base(), "https://home.example.org");
  EXPECT_EQ(windows[0]->target().client.cookies(), (api::CookieJar{{"sid", "s1"}}));
  EXPECT_EQ(windows[0]->target().name, "Ann Lee");
  EXPECT_EQ(store::Store::global().saved.guest_name, "Bo Guest");
}

TEST_F(JoinDialogView, EnterInEachInputSubmitsAndASecondPressDoesNothing) {
  for (const char* id : {"join-link", "join-server", "join-name"}) {
    SCOPED_TRACE(id);
    // The framework sets the fixture up once per test, so each round tears it down and sets it up
    // by hand to start with a fresh application and dialog.
    TearDown();
    SetUp();
    open(false);
    type("join-link", "123456789");
    type("join-server", "kest.example.org");
    type("join-name", "Bo");
    // With the dialog as the context, the connection ends when the dialog is destroyed. The
    // targets go into the fixture, which outlives it.
    QObject::connect(dialog_, &JoinDialog::result, dialog_,
                     [this](std::optional<meeting::MeetingTarget> target) { targets_.push_back(std::move(target)); });
    // Two presses before the shell has closed the dialog: one target.
    QTest::keyClick(input(id), Qt::Key_Return);
    // No settle comes between the two presses, so the second arrives while the dialog is still
    // there.
    QTest::keyClick(input(id), Qt::Key_Return);
    settle();
    EXPECT_EQ(targets_.size(), 1u);
    EXPECT_EQ(meeting_windows().size(), 1u);
    // The same fixture object serves all three rounds, so a target left here would be counted in
    // the next one.
    targets_.clear();
  }
}

}  // namespace
}  // namespace kest::join_dialog
