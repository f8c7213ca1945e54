/*
 * Turns an error's kind into a sentence for the user, with the detail placed inside it. The detail
 * appears unchanged, so whoever builds an error must word it for display.
 */
#include "livekit/error.hpp"

#include <fmt/format.h>

namespace kest::livekit {

std::string Error::display_text() const {
  switch (kind) {
    case Kind::InvalidAddress:
      return fmt::format("{} is not an address of a media server", detail);
    case Kind::Unreachable:
      return fmt::format("no connection to the media server: {}", detail);
    case Kind::Refused:
      return fmt::format("the media server refused the access token: {}", detail);
    case Kind::Timeout:
      return fmt::format("the media server did not answer in time: {}", detail);
    case Kind::Protocol:
      return fmt::format("the media server's answer could not be read: {}", detail);
    case Kind::Left:
      return fmt::format("the media server ended the session: {}", detail);
    // The one kind whose detail is left out of the text.
    case Kind::Closed:
      return "the media session is closed";
    case Kind::Media:
      return fmt::format("the media connection failed: {}", detail);
    case Kind::Publish:
      return fmt::format("publishing failed: {}", detail);
    case Kind::Audio:
      return fmt::format("the computer's audio failed: {}", detail);
  }
  // Reached just when the kind holds a value outside the enumerators, since each case above
  // returns.
  return detail;
}

}  // namespace kest::livekit
