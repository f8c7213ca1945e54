/*
 * Rewrites the server address by its scheme: HTTPS keeps everything after the scheme, anything
 * else is cut to its host and given the signal port.
 */
#include "app/meeting/media_url.hpp"

#include <algorithm>
#include <cctype>

namespace kest::meeting {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values, which a plain char can hold.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::string media_url(std::string_view server, std::uint16_t signal_port) {
  constexpr std::string_view https = "https://";
  constexpr std::string_view http = "http://";
  if (starts_with_ignoring_case(server, https)) return "wss://" + std::string(server.substr(https.size()));
  while (starts_with_ignoring_case(server, http)) server.remove_prefix(http.size());
  // "meet:8080" gives "meet"; without a colon find returns npos and substr keeps the whole text.
  const std::string_view host = server.substr(0, server.find(':'));
  return "ws://" + std::string(host) + ":" + std::to_string(signal_port);
}

}  // namespace kest::meeting
