#pragma once
// What the Account section's controls do: the time-zone list and its filter,
// a chosen zone, a new host key, removing the picture, changing the password.
// Each change goes to the server through the page's save; UI thread.

#include <cstddef>
#include <string>
#include <vector>

#include <QString>

namespace kest::settings {

class SettingsPage;

// At most this many zones are listed, however many match.
inline constexpr std::size_t timezone_rows_max = 200;

// The filter as the list matches it: trimmed, lower-cased, spaces as "_".
QString timezone_query(const QString& filter);
// The zones, in the server's order, whose lower-cased name holds `query`
// (all of them for an empty one), at most `timezone_rows_max`.
std::vector<std::string> matching_zones(const std::vector<std::string>& zones, const QString& query);
// A zone name as shown: every "_" a space.
QString zone_display(const std::string& zone);

// Opens the list (the filter box takes the focus) or closes it.
void toggle_timezone_list(SettingsPage& page, bool was_open);
// Refills only the open list's rows for the filter's text, leaving the page
// as it is (a keystroke must not rebuild hundreds of rows of other
// sections); false when no list is drawn.
bool refilter_timezones(SettingsPage& page);
void choose_timezone(SettingsPage& page, const std::string& zone);
void new_host_key(SettingsPage& page);
void remove_avatar(SettingsPage& page);

}  // namespace kest::settings
