#pragma once
// What an administrator does to the server's accounts from the Users
// section: add a user, make or copy a password, reset a user's password,
// make or remove an administrator, delete a user. UI thread; the requests
// run on the I/O runtime and their answers are dropped once the page is gone.
// (add_user and reset_user_password are declared in sections.hpp: Enter in
// their boxes runs them too.)

#include <cstdint>
#include <string>

namespace kest::settings {

class SettingsPage;

// "/admin/users/<id>/<action>", the id in decimal with its sign.
std::string user_path(std::int64_t id, const char* action);

void make_password(SettingsPage& page);
void copy_password(SettingsPage& page);
void toggle_admin(SettingsPage& page, std::int64_t id);
void delete_user(SettingsPage& page, std::int64_t id);

}  // namespace kest::settings
