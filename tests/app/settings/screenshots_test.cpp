// Every section of the settings page drawn to a PNG in the build folder
// (screenshots/settings/), as an ordinary user, as an administrator and
// without an account, for review by eye.

#include "app/settings/settings_fixture.hpp"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace kest::settings::testing {
namespace {

// A small picture for the avatar: a light disc on a dark square.
std::string face_picture() {
  // The picture is wider than high, 96 by 72, with the disc at its middle, so the avatar's drawing
  // has to cope with a shape that isn't square.
  QImage image(96, 72, QImage::Format_RGB32);
  image.fill(QColor(40, 70, 110));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(240, 200, 150));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(48, 36), 22, 22);
  // The painter lets go of the image before it is encoded below.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class SettingsScreenshots : public SettingsTest {
 protected:
  void shoot(const QString& who) {
    const QString folder = QDir::currentPath() + "/screenshots/settings";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The entries depend on the login and the administrator flag, so the same loop covers all
    // three kinds of viewer.
    for (const RailEntry& entry : rail_entries(page_->login().has_value(), page_->administrator())) {
      shoot_section(folder, who, entry.section);
    }
    // About is taken after the loop, so each viewer gets it whatever the rail holds.
    shoot_section(folder, who, SettingsSection::About);
  }

  void shoot_section(const QString& folder, const QString& who, SettingsSection section) {
    page_->select_section(section);
    if (section == SettingsSection::Overview) {
      // Without this wait the picture could show the section before its figures and rows are in.
      EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
    }
    settle();
    // "Audio & video" for the administrator becomes admin_Audio_and_video.png: spaces turn into
    // underscores first, then the ampersand into "and".
    const QString path = folder + "/" + who + "_" + section_label(section).replace(' ', '_').replace('&', "and") + ".png";
    EXPECT_TRUE(page_->grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
  }
};

TEST_F(SettingsScreenshots, EverySectionForAnAdministratorAUserAndNoAccount) {
  server_.on("GET", "/api/v1/server", Reply::json(overview_document()));
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  server_.on("GET", "/avatars/7.png", Reply::text(face_picture(), 200, "image/png"));
  open_page(true);
  // The avatar comes with a request of its own, after the document that names its path, so
  // open_page doesn't wait for it.
  EXPECT_TRUE(wait_until([&] { return page_->avatar_picture() != nullptr; }));
  shoot("admin");
  const QString folder = QDir::currentPath() + "/screenshots/settings/";
  // The lists unfolded and the questions asked, as they look while in use.
  page_->select_section(SettingsSection::Meetings);
  settle();
  click_id("dd-chat");
  EXPECT_TRUE(page_->grab().save(folder + "admin_Meetings_open_choice.png"));
  page_->select_section(SettingsSection::Account);
  settle();
  click_id("tz-select");
  EXPECT_TRUE(page_->grab().save(folder + "admin_Account_open_zone_list.png"));
  page_->select_section(SettingsSection::Users);
  settle();
  click_id("user-pw-42");
  // The double dash is right: the user's id is -3.
  click_id("user-delete--3");
  EXPECT_TRUE(page_->grab().save(folder + "admin_Users_reset_and_delete.png"));
  page_->select_section(SettingsSection::Overview);
  settle();
  // One click only asks the question, so no meeting is ended here.
  click_id("live-end-2");
  EXPECT_TRUE(page_->grab().save(folder + "admin_Overview_end_for_all.png"));
  // open_page puts a new page into page_ without deleting the old one, so each page is deleted
  // before the next is opened.
  delete page_;

  server_.on("GET", "/api/v1/settings", Reply::json(settings_document()));
  open_page(true);
  shoot("user");
  delete page_;

  open_page(false);
  shoot("local");
}

}  // namespace
}  // namespace kest::settings::testing
