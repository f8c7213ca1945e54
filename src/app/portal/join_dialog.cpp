#include "app/portal/join_dialog.hpp"

#include <utility>

#include "app/sign_in/sign_in_requests.hpp"
#include "core/links/links.hpp"

namespace kest::join_dialog {

std::string server_missing_error() {
  return "Enter the server the meeting is on, such as " + std::string(sign_in::sample_host) + ".";
}

bool is_link(std::string_view meeting_text) { return meeting_text.find("/j/") != std::string_view::npos; }

std::expected<JoinDecision, std::string> decide_join(const JoinForm& form, const std::optional<portal::Login>& login) {
  std::optional<links::MeetingLink> link = links::parse_meeting_link(form.meeting);
  if (!link) return std::unexpected(std::string(meeting_text_error));

  std::optional<std::string> address = link->server;
  if (!address) {
    // A link names its server itself; its field is hidden, so the typed
    // server must not stand in for an address the link got wrong.
    if (is_link(form.meeting)) return std::unexpected(std::string(link_server_error));
    address = links::normalize_server(form.server);
    if (!address) return std::unexpected(server_missing_error());
  }

  if (form.name.empty()) return std::unexpected(std::string(name_missing_error));
  if (sign_in::name_too_long(form.name)) return std::unexpected(sign_in::name_too_long_text());

  const bool same_server = login && *address == login->client.base();
  api::ApiClient client = same_server ? login->client : api::ApiClient(*address, {});
  return JoinDecision{
      .target = meeting::MeetingTarget{.code = std::move(link->code),
                                       .passcode = std::move(link->passcode),
                                       .name = form.name,
                                       .client = std::move(client)},
      .store_guest_name = !login,
  };
}

}  // namespace kest::join_dialog
