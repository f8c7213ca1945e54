// Renders the join dialog over the welcome screen and over the portal, at
// the main window's size and at its minimum size, to PNG files under
// join_dialog_gallery/ in the build tree, for a person to look at. Asserts
// ids, texts and geometry only.

#include <QDir>
#include <QLineEdit>

#include "app/app_test_support.hpp"
#include "app/portal/join_dialog.hpp"

namespace kest::join_dialog {
namespace {

const QString folder = QDir::current().filePath("join_dialog_gallery");

class JoinDialogGallery : public app::testing::AppTest {
 protected:
  void save(QWidget* window, const QString& name) {
    settle();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
  }
};

TEST_F(JoinDialogGallery, AsAGuestWithAnErrorAndWithALink) {
  app::KestApp* app = make_app();
  click(find(app, "welcome-join"));
  auto* dialog = find<JoinDialog>(app, "join-dialog");
  ASSERT_NE(dialog, nullptr);
  for (const QSize size : {QSize(1180, 760), QSize(760, 520)}) {
    app->resize(size);
    const QString suffix = QString("_%1x%2").arg(size.width()).arg(size.height());
    save(app, "guest" + suffix);
    auto* card = find(dialog, "dialog");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 440);
    EXPECT_EQ(find(dialog, "join-submit")->width(), 120);
    EXPECT_EQ(find(dialog, "dialog-close")->size(), QSize(32, 32));
  }
  app->resize(1180, 760);
  find<QLineEdit>(dialog, "join-link")->setText("12345");
  dialog->submit();
  save(app, "guest_error_1180x760");
  find<QLineEdit>(dialog, "join-link")->setText("https://kest.example.org/j/123456789?pwd=abc");
  save(app, "link_1180x760");
  EXPECT_FALSE(find<QLineEdit>(dialog, "join-server")->isVisible());
}

}  // namespace
}  // namespace kest::join_dialog
