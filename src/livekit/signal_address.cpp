/*
 * Splits a server address into security, host, port and path, from which the methods build the
 * texts a WebSocket connection needs.
 */
#include "livekit/signal_address.hpp"

#include <fmt/format.h>

#include "core/links/percent.hpp"
#include "core/links/url.hpp"

namespace kest::livekit {

// An IPv6 literal such as [::1] loses its brackets here; host_header keeps them, so the port's
// colon stays distinct.
std::string SignalAddress::bare_host() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string SignalAddress::host_header() const {
  // A port is written only when it differs from the scheme's default: secure with 443 gives "h",
  // with 80 "h:80".
  const std::uint16_t default_port = secure ? 443 : 80;
  return port == default_port ? host : fmt::format("{}:{}", host, port);
}

// Leaves out the query, so parameter values passed to target don't show up here.
std::string SignalAddress::log_text() const {
  return fmt::format("{}://{}{}", secure ? "wss" : "ws", host_header(), path);
}

std::string SignalAddress::target(const std::vector<QueryParameter>& query) const {
  std::string out = path;
  char separator = '?';
  for (const auto& [name, value] : query) {
    out += separator;
    out += links::percent_encode_component(name);
    out += '=';
    out += links::percent_encode_component(value);
    separator = '&';
  }
  return out;
}

std::expected<SignalAddress, Error> parse_signal_address(std::string_view address) {
  const auto refused = [&] { return std::unexpected(Error{Error::Kind::InvalidAddress, std::string(address)}); };
  const auto url = links::parse_url(address);
  if (!url || !url->host || url->host->empty()) return refused();
  SignalAddress out;
  if (url->scheme == "wss" || url->scheme == "https")
    out.secure = true;
  else if (url->scheme != "ws" && url->scheme != "http")
    return refused();
  out.host = *url->host;
  out.port = url->port.value_or(out.secure ? 443 : 80);
  // "/base/" and "/base" both become "/base/rtc"; "/" or an empty path becomes "/rtc".
  std::string_view path = url->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  out.path = std::string(path) + "/rtc";
  return out;
}

}  // namespace kest::livekit
