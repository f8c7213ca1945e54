#pragma once
// Meeting links and server addresses as users type or paste them.

#include <optional>
#include <string>
#include <string_view>

namespace kest::links {

struct MeetingLink {
  std::string code;                   // ASCII digits, never empty
  std::optional<std::string> server;  // base URL, as normalize_server gives it; none for a bare ID
  std::string passcode;               // the link's "pwd", empty when none

  friend bool operator==(const MeetingLink&, const MeetingLink&) = default;
};

// A link (any text holding "/j/": the digits of its last path segment, the
// first "pwd" of its query) or a bare ID (nine or more digits, spaces and "-"
// allowed between them). None for anything else.
std::optional<MeetingLink> parse_meeting_link(std::string_view text);

// The base URL of a typed server address ("https://" assumed): scheme, "://",
// host, and ":" port when not the default. None when the text is not an http
// or https address.
std::optional<std::string> normalize_server(std::string_view text);

}  // namespace kest::links
