// Every section of the settings page drawn to a PNG in the build folder
// (screenshots/settings/), as an ordinary user, as an administrator and
// without an account, for review by eye.

#include "app/settings/settings_fixture.hpp"

#include <QDir>
#include <QFileInfo>

namespace kest::settings::testing {
namespace {

class SettingsScreenshots : public SettingsTest {
 protected:
  void shoot(const QString& who) {
    const QString folder = QDir::currentPath() + "/screenshots/settings";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const RailEntry& entry : rail_entries(page_->login().has_value(), page_->administrator())) {
      shoot_section(folder, who, entry.section);
    }
    shoot_section(folder, who, SettingsSection::About);
  }

  void shoot_section(const QString& folder, const QString& who, SettingsSection section) {
    page_->select_section(section);
    if (section == SettingsSection::Overview) {
      EXPECT_TRUE(wait_until([&] { return page_->overview().has_value(); }));
    }
    settle();
    const QString path = folder + "/" + who + "_" + section_label(section).replace(' ', '_').replace('&', "and") + ".png";
    EXPECT_TRUE(page_->grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
  }
};

TEST_F(SettingsScreenshots, EverySectionForAnAdministratorAUserAndNoAccount) {
  server_.on("GET", "/api/v1/server", Reply::json(overview_document()));
  server_.on("GET", "/api/v1/settings", Reply::json(settings_document(admin_part())));
  open_page(true);
  shoot("admin");
  // One list unfolded, as it looks while choosing.
  page_->select_section(SettingsSection::Meetings);
  settle();
  click_id("dd-chat");
  EXPECT_TRUE(page_->grab().save(QDir::currentPath() + "/screenshots/settings/admin_Meetings_open_choice.png"));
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
