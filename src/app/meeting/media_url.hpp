#pragma once
// The address of a meeting's media server, derived from the Kest server's
// address and the meeting's signal port.

#include <cstdint>
#include <string>
#include <string_view>

namespace kest::meeting {

// An "https://" address (scheme in any letter case) becomes "wss://" with the
// rest kept, port and path included; any other address gives "ws://", its
// host (without "http://" and port), ":" and the signal port. A token is
// never sent over ws:// to a server that answered over HTTPS.
std::string media_url(std::string_view server, std::uint16_t signal_port);

}  // namespace kest::meeting
