#pragma once
// The sections of the settings page, their rail labels and icons, and which
// of them the rail lists for a page's state.

#include <cstdint>
#include <vector>

#include <QString>

namespace kest::settings {

enum class SettingsSection : std::uint8_t {
  Account = 0,
  Meetings,
  AudioVideo,
  KeyboardShortcuts,
  Overview,
  General,
  Users,
  Security,
  Email,
  About,
};

inline constexpr SettingsSection all_sections[] = {
    SettingsSection::Account,  SettingsSection::Meetings, SettingsSection::AudioVideo, SettingsSection::KeyboardShortcuts,
    SettingsSection::Overview, SettingsSection::General,  SettingsSection::Users,      SettingsSection::Security,
    SettingsSection::Email,    SettingsSection::About};

// The rail label, which is also the entry's element id and the pane's title.
QString section_label(SettingsSection section);
QString section_icon(SettingsSection section);
// The sections only an administrator sees, under the "Server" heading.
bool is_server_section(SettingsSection section);

struct RailEntry {
  SettingsSection section;
  QString heading;
  bool operator==(const RailEntry&) const = default;
};

// The rail's list, About excepted (it stands apart at the rail's foot).
std::vector<RailEntry> rail_entries(bool signed_in, bool administrator);

}  // namespace kest::settings
