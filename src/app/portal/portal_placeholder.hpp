#pragma once
// PLACEHOLDER of the signed-in portal: it stands in for the real portal until
// that view is built, and offers only what the root view uses of it: the
// `Login` it holds, its events, and the reload, sign-out and avatar requests.

#include <optional>
#include <string>
#include <variant>

#include <QWidget>

#include "core/api/api_client.hpp"
#include "core/api/records.hpp"

namespace kest::portal {

// What the shell hands to the views of a signed-in server.
struct Login {
  std::string server_name;
  api::Me user;
  api::ApiClient client;  // shared handle: copies share cookies and token
};

namespace portal_event {
struct SignedOut {
  std::string server_url;
};
struct Join {
  std::optional<std::string> text;
};
struct Schedule {
  Login login;
};
struct ScheduleTheater {
  Login login;
};
struct OpenSettings {
  Login login;
};
}  // namespace portal_event

using PortalEvent = std::variant<portal_event::SignedOut, portal_event::Join, portal_event::Schedule,
                                 portal_event::ScheduleTheater, portal_event::OpenSettings>;

class Portal : public QWidget {
  Q_OBJECT
 public:
  explicit Portal(Login login, QWidget* parent = nullptr);

  const Login& login() const { return login_; }

  // Starts reloading the portal's lists.
  void reload();
  // Sends the sign-out request without waiting for it and emits SignedOut.
  void sign_out();
  // Starts the download of the avatar picture at `address`.
  void load_avatar(const std::string& address);
  // Takes over the account's name, e-mail and avatar address (after the
  // settings page closed), loading the avatar first when its address changed.
  void take_account(std::string name, std::string email, std::string avatar);

  // How often the lists were reloaded and the avatar address last loaded;
  // the placeholder shows both in its detail line.
  int reload_count() const { return reload_count_; }
  const std::optional<std::string>& avatar_address() const { return avatar_address_; }

 signals:
  void portal_event(kest::portal::PortalEvent event);

 private:
  void render();

  Login login_;
  int reload_count_ = 0;
  std::optional<std::string> avatar_address_;
};

}  // namespace kest::portal
