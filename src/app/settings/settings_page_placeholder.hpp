#pragma once
// PLACEHOLDER of the settings page: it stands in for the real page until that
// view is built, and offers only what the root view uses of it: the account
// part of its settings document once loaded, and its event; its one action
// is going back (Close).

#include <cstdint>
#include <optional>

#include <QWidget>

#include "app/portal/login.hpp"
#include "core/api/records.hpp"

namespace kest::settings {

// 0 sign out, 1 close.
enum class SettingsEvent : std::uint8_t { SignOut = 0, Close = 1 };

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  // With a `Login`, starts loading the settings document at once.
  explicit SettingsPage(std::optional<portal::Login> login, QWidget* parent = nullptr);

  const std::optional<portal::Login>& login() const { return login_; }
  // The account part of the loaded document; none until it has loaded.
  const std::optional<api::SettingsAccount>& account() const { return account_; }

  // Loads the settings document of the signed-in server.
  void reload();
  // The back button "settings-back".
  void close_page();

 signals:
  void settings_event(kest::settings::SettingsEvent event);

 private:
  std::optional<portal::Login> login_;
  std::optional<api::SettingsAccount> account_;
};

}  // namespace kest::settings
