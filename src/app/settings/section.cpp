/*
 * Maps each settings section to its rail label and icon, and decides which sections the rail
 * lists. The functions depend on their arguments alone; the page asks again on each render, so a
 * change of account rights shows in the next rail. The range check for server sections leans on
 * the order of the enumerators.
 */
#include "app/settings/section.hpp"

namespace kest::settings {

QString section_label(SettingsSection section) {
  // Without a default case, a compiler that warns about switches can point out a new section that
  // has no label. A value outside the enumerators gets an empty string.
  switch (section) {
    case SettingsSection::Account: return QStringLiteral("Account");
    case SettingsSection::Meetings: return QStringLiteral("Meetings");
    case SettingsSection::AudioVideo: return QStringLiteral("Audio & video");
    case SettingsSection::KeyboardShortcuts: return QStringLiteral("Keyboard shortcuts");
    case SettingsSection::Overview: return QStringLiteral("Overview");
    case SettingsSection::General: return QStringLiteral("General");
    case SettingsSection::Users: return QStringLiteral("Users");
    case SettingsSection::Security: return QStringLiteral("Security");
    case SettingsSection::Email: return QStringLiteral("Email");
    case SettingsSection::About: return QStringLiteral("About");
  }
  return {};
}

QString section_icon(SettingsSection section) {
  switch (section) {
    case SettingsSection::Account: return QStringLiteral("account");
    case SettingsSection::Meetings: return QStringLiteral("calendar");
    case SettingsSection::AudioVideo: return QStringLiteral("video");
    case SettingsSection::KeyboardShortcuts: return QStringLiteral("keyboard");
    case SettingsSection::Overview: return QStringLiteral("gauge");
    case SettingsSection::General: return QStringLiteral("settings");
    case SettingsSection::Users: return QStringLiteral("people");
    case SettingsSection::Security: return QStringLiteral("security");
    case SettingsSection::Email: return QStringLiteral("mail");
    case SettingsSection::About: return QStringLiteral("about");
  }
  return {};
}

// Compares positions, so the server sections must stay together in the enum, from Overview to
// Email. Users is 6 and lies between 4 and 8; About is 9 and falls outside.
bool is_server_section(SettingsSection section) {
  const auto value = static_cast<int>(section);
  return value >= static_cast<int>(SettingsSection::Overview) && value <= static_cast<int>(SettingsSection::Email);
}

// Entries with the same heading must be adjacent, because the rail draws a heading whenever it
// differs from the one before. Signed out gives two entries, signed in four, and an administrator
// who is signed in gets nine.
std::vector<RailEntry> rail_entries(bool signed_in, bool administrator) {
  const QString preferences = QStringLiteral("Preferences");
  const QString server = QStringLiteral("Server");
  std::vector<RailEntry> entries;
  if (signed_in) {
    entries.push_back({SettingsSection::Account, preferences});
    entries.push_back({SettingsSection::Meetings, preferences});
  }
  entries.push_back({SettingsSection::AudioVideo, preferences});
  entries.push_back({SettingsSection::KeyboardShortcuts, preferences});
  if (administrator) {
    for (auto section : {SettingsSection::Overview, SettingsSection::General, SettingsSection::Users,
                         SettingsSection::Security, SettingsSection::Email}) {
      entries.push_back({section, server});
    }
  }
  return entries;
}

}  // namespace kest::settings
