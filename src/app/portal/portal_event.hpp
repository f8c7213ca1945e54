#pragma once
// What the portal asks of the shell.

#include <optional>
#include <string>
#include <variant>

#include "app/portal/login.hpp"

namespace kest::portal {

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
// The server set new session cookies; the sign-in is saved again with them.
struct SessionChanged {
  Login login;
};
}  // namespace portal_event

using PortalEvent = std::variant<portal_event::SignedOut, portal_event::Join, portal_event::Schedule,
                                 portal_event::ScheduleTheater, portal_event::OpenSettings,
                                 portal_event::SessionChanged>;

}  // namespace kest::portal
