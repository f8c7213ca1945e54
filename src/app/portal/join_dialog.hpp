#pragma once
// The join dialog: a meeting ID or link, the server it is on and a name
// become a `MeetingTarget` for the shell to open. The dialog sends nothing;
// it only builds or reuses the server's client for the meeting window.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/placeholders/meeting.hpp"
#include "app/placeholders/portal.hpp"

namespace kest::join_dialog {

inline constexpr std::string_view meeting_text_error = "Enter a meeting ID (nine digits or more) or a meeting link.";
inline constexpr std::string_view name_missing_error = "Enter your name to join.";
// "Enter the server the meeting is on, such as kest.example.org."
std::string server_missing_error();
// A link whose own address is not an http or https server.
inline constexpr std::string_view link_server_error =
    "That link's server address isn't an http or https address. Check the link.";

// The three fields, each trimmed of white space at both ends.
struct JoinForm {
  std::string meeting;
  std::string server;
  std::string name;
};

struct JoinDecision {
  meeting::MeetingTarget target;
  bool store_guest_name = false;  // joined without a sign-in: the name becomes the guest name
};

// Checks the form in the order meeting text, server, name, and builds the
// target: a link's own server wins over the server field; with a sign-in on
// the same server (byte for byte) its client and session are shared, any
// other server gets a new client without cookies.
std::expected<JoinDecision, std::string> decide_join(const JoinForm& form, const std::optional<portal::Login>& login);

// Whether the typed meeting text is a link, which carries its own server (the
// server field is not shown then).
bool is_link(std::string_view meeting_text);

}  // namespace kest::join_dialog
