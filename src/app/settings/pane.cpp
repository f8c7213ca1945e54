/*
 * Chooses what the settings pane shows: the body of the page's selected section, or the waiting
 * line while a signed-in page still lacks its settings document.
 */
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"

namespace kest::settings {

QWidget* render_pane(SettingsPage& page, const Palette& p) {
  const SettingsSection section = page.section();
  // These two sections are drawn without waiting for the document, so they open even while the
  // load runs or after it failed.
  const bool needs_document = section != SettingsSection::KeyboardShortcuts && section != SettingsSection::About;
  // Signed out, no document will ever come, as reload does nothing without a login; waiting for
  // one would never end.
  if (page.login() && !page.document() && needs_document) return waiting_line(page, p);
  switch (section) {
    case SettingsSection::Account: return account_section(page, p);
    case SettingsSection::Meetings: return meetings_section(page, p);
    case SettingsSection::AudioVideo: return media_section(page, p);
    case SettingsSection::KeyboardShortcuts: return shortcuts_section(p);
    case SettingsSection::Overview: return overview_section(page, p);
    case SettingsSection::General: return general_section(page, p);
    case SettingsSection::Users: return users_section(page, p);
    case SettingsSection::Security: return security_section(page, p);
    case SettingsSection::Email: return email_section(page, p);
    case SettingsSection::About: return about_section(page, p);
  }
  // Reached only by a value outside the enumerators. The caller adds the result to a layout, so it
  // gets an empty widget and not null.
  return new QWidget;
}

}  // namespace kest::settings
