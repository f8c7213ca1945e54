#pragma once
// Where the signal WebSocket goes: the media address (ws, wss, or the http and
// https forms of them) with "/rtc" after its path and the join's query. The
// query carries the access token, so logs name the address by log_text()
// only.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "livekit/error.hpp"

namespace kest::livekit {

using QueryParameter = std::pair<std::string, std::string>;

struct SignalAddress {
  bool secure = false;  // wss
  std::string host;     // as in the address; an IPv6 address in brackets
  std::uint16_t port = 0;
  std::string path;  // the address's path without trailing "/", then "/rtc"

  // The host without IPv6 brackets, for name resolution and the TLS check.
  std::string bare_host() const;
  // The Host header: the host, with the port when it is not the scheme's.
  std::string host_header() const;
  // "ws://host:port/…/rtc": the address without any query.
  std::string log_text() const;
  // The request target: the path and the percent-encoded query.
  std::string target(const std::vector<QueryParameter>& query) const;
};

// Schemes compare without regard to case; a query or fragment of the address
// is dropped.
std::expected<SignalAddress, Error> parse_signal_address(std::string_view address);

}  // namespace kest::livekit
