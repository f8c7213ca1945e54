// Renders the sign-in page in each mode, and its hand-over backdrop, at the
// main window's size and at its minimum size to PNG files under
// sign_in_gallery/ in the build tree, for a person to look at. Asserts ids,
// texts and geometry only.

#include <QDir>

#include "app/sign_in/warp_test_support.hpp"
#include "app/sign_in/sign_in_fixture.hpp"

namespace kest::sign_in::testing {
namespace {

const QString folder = QDir::current().filePath("sign_in_gallery");

class SignInGallery : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(folder));
  }

  void save(QWidget* window, const QString& name) {
    settle();
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
  }
};

TEST_F(SignInGallery, EachModeAtTheWindowAndTheMinimumSize) {
  test::FakeKestServer server;
  script_sign_in(server, true);
  SignIn* page = open_page();
  for (const QSize size : {QSize(1180, 760), QSize(760, 520)}) {
    const QString suffix = QString("_%1x%2").arg(size.width()).arg(size.height());
    app_->resize(size);
    settle();
    save(app_, "sign_in" + suffix);
    auto* form = page->findChild<QWidget*>("sign-in-form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->width(), 380);

    page->switch_mode();
    settle();
    save(app_, "create_account" + suffix);
    page->switch_mode();
    settle();
  }
  // Busy, with an error from an earlier try.
  page->submit();  // the server field is empty
  type(page->inputs()[server_input], "kest.example.org");
  type(page->inputs()[email_input], "ann@example.org");
  type(page->inputs()[password_input], "secret");
  app_->resize(1180, 760);
  save(app_, "sign_in_error_1180x760");

  // The new-password form, after a sign-in with a temporary password.
  type(page->inputs()[server_input], QString::fromStdString(server.base()));
  page->submit();
  save(app_, "sign_in_busy_1180x760");
  ASSERT_TRUE(wait_until([&] { return page->mode() == SignInMode::NewPassword; }));
  for (const QSize size : {QSize(1180, 760), QSize(760, 520)}) {
    app_->resize(size);
    save(app_, QString("new_password_%1x%2").arg(size.width()).arg(size.height()));
  }
}

TEST_F(SignInGallery, TheHandOverBackdropAlongItsTimeline) {
  auto clock = std::make_shared<FakeWarpClock>(FakeWarpClock::Sleep::Waits);
  std::array<QLineEdit*, 6> inputs{};
  for (auto& input : inputs) input = new QLineEdit;
  auto page = std::make_unique<SignIn>(inputs, nullptr, clock);
  page->resize(1180, 760);
  page->show();
  api::Me user;
  user.name = "Ann Lee";
  page->hand_over(
      portal::Login{.server_name = "Test", .user = user, .client = api::ApiClient("http://127.0.0.1:1", {})});
  settle();
  ASSERT_TRUE(page->warp() && page->warp()->started);
  for (const int ms : {125, 400, 900, 1500, 1900}) {
    clock->advance(std::chrono::milliseconds(ms) - (clock->now() - page->warp()->started->started));
    // A frame rendered at this time reaches the page.
    const std::uint64_t seen = page->warp()->started->frames->generation();
    ASSERT_TRUE(wait_until([&] { return page->warp()->started->frames->generation() > seen + 1; }));
    page->step_warp();
    save(page.get(), QString("warp_%1ms").arg(ms));
    EXPECT_FALSE(page->warp()->picture.isNull());
    EXPECT_EQ(page->warp()->picture.size(), QSize(472, 304));
  }
}

}  // namespace
}  // namespace kest::sign_in::testing
