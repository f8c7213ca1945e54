#pragma once
// The one error of the LiveKit client. Callers hand display_text() to the
// user unchanged (the call engine wraps it in a sentence of its own).

#include <string>

namespace kest::livekit {

struct Error {
  enum class Kind {
    InvalidAddress,  // the media address is not a ws, wss, http or https address
    Unreachable,     // no connection, or the TLS check failed
    Refused,         // the server answered the upgrade with an HTTP error (a refused token)
    Timeout,         // the server did not answer in time
    Protocol,        // the server's messages do not fit the protocol
    Left,            // the server ended the session
    Closed,          // the session is closed
    Media,           // the media engine refused a step of the negotiation
    Publish,         // a track or data packet could not be published
    Audio,           // the computer's sound devices could not be opened or chosen
  };

  Kind kind;
  // What happened, for the display text; never a token or a credential.
  std::string detail;

  std::string display_text() const;
  bool operator==(const Error&) const = default;
};

}  // namespace kest::livekit
