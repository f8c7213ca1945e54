#pragma once
// The account box: the signed-in user's picture (or initials) with a dot that
// tells whether the server answered, the name and e-mail, and the Settings
// and Sign out buttons. The portal and the settings page each draw one at
// every render; it keeps nothing between renders. Also the loading of the
// user's picture.

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QString>

#include <boost/asio/awaitable.hpp>

#include "app/ui/palette.hpp"
#include "app/ui/box.hpp"
#include "core/api/api_client.hpp"

namespace kest::account_box {

struct AccountBox {
  api::Me me;
  std::function<void()> on_settings;
  std::function<void()> on_sign_out;
  std::optional<QImage> picture;
  bool online = true;
  bool settings_open = false;
};

// The card; its buttons are "account-settings" and "account-sign-out".
ui::Box* account_menu(AccountBox box, const palette::Palette& p);

// A 34 px button showing a 20 px icon in `color`, with the hover tint.
ui::Box* icon_button(const palette::Palette& p, const QString& id, const QString& icon_name, const QColor& color);

// The picture at `address` when its extension names PNG, JPEG or WebP and it
// downloads and decodes; none otherwise, without a request for other
// extensions or an empty address. Runs on the I/O runtime.
boost::asio::awaitable<std::optional<QImage>> fetch_avatar(api::ApiClient client, std::string address);

}  // namespace kest::account_box
