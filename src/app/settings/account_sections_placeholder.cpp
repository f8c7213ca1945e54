// PLACEHOLDER of the Account and Users sections and of the overview's running
// meeting row: until those are built, each shows one line saying what will
// stand here. Everything they need of the page (document, inputs, submit,
// reset_user, confirm_delete, confirm_end, temporary, send_details,
// suggested_password) is already on SettingsPage.
#include "app/settings/sections.hpp"

#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

QWidget* pending(const Palette& p, const char* id, const QString& what) {
  auto* box = new ui::Box;
  box->setObjectName(id);
  box->set_column(0);
  box->add(ui::hint(p, what + QStringLiteral(" (placeholder)")));
  return box;
}

}  // namespace

QWidget* account_section(SettingsPage&, const Palette& p) {
  return pending(p, "account-section-placeholder", QStringLiteral("Your profile, password and picture"));
}

QWidget* users_section(SettingsPage&, const Palette& p) {
  return pending(p, "users-section-placeholder", QStringLiteral("The server's accounts"));
}

QWidget* live_row(SettingsPage&, const Palette& p, const api::LiveMeeting& meeting) {
  auto* row = new ui::Box;
  row->setObjectName(QStringLiteral("live-%1").arg(meeting.id));
  row->set_row(8)->set_padding(0, 6);
  row->add(new ui::Label(QString::fromStdString(meeting.topic)));
  row->add(ui::hint(p, QStringLiteral("%1 in the meeting").arg(meeting.present)), {}, 1);
  return row;
}

}  // namespace kest::settings

namespace kest::settings {

void change_password(SettingsPage&) {}
void add_user(SettingsPage&) {}
void reset_user_password(SettingsPage&) {}

}  // namespace kest::settings
