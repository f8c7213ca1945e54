#pragma once
// The pane and the section bodies of the settings page. Each section is a
// free function that reads the page on every render and returns a fresh
// element; the pane picks one by the selected section. A section that needs
// more than one file keeps them under its own name (media_section.cpp, ...).

#include <QWidget>

#include "app/ui/palette.hpp"
#include "core/api/records.hpp"

namespace kest::settings {

class SettingsPage;
using palette::Palette;

// The pane of the selected section: the waiting line while the document is
// loading, else the section.
QWidget* render_pane(SettingsPage& page, const Palette& p);

QWidget* meetings_section(SettingsPage& page, const Palette& p);
QWidget* media_section(SettingsPage& page, const Palette& p);
QWidget* shortcuts_section(const Palette& p);
QWidget* about_section(SettingsPage& page, const Palette& p);
QWidget* overview_section(SettingsPage& page, const Palette& p);
QWidget* general_section(SettingsPage& page, const Palette& p);
QWidget* security_section(SettingsPage& page, const Palette& p);
QWidget* email_section(SettingsPage& page, const Palette& p);

// The account and users sections and the overview's row of one running
// meeting (with its Join and End actions).
QWidget* account_section(SettingsPage& page, const Palette& p);
QWidget* users_section(SettingsPage& page, const Palette& p);
QWidget* live_row(SettingsPage& page, const Palette& p, const api::LiveMeeting& meeting);

}  // namespace kest::settings

namespace kest::settings {

// The form actions of the account and users sections, run by their buttons
// and by Enter in their boxes.
void change_password(SettingsPage& page);
void add_user(SettingsPage& page);
void reset_user_password(SettingsPage& page);

}  // namespace kest::settings
