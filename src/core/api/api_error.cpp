/*
 * Turns an ApiError into the sentence a user reads: std::visit picks the overload for the
 * alternative held, so an alternative added to the variant needs its own overload here or the
 * visit stops compiling.
 */
#include "core/api/api_error.hpp"

namespace kest::api {

std::string ApiError::text() const {
  struct Text {
    std::string operator()(const Unreachable&) const {
      return "Couldn't reach the server. Check the address and your connection.";
    }
    std::string operator()(const WrongServer&) const { return "That address doesn't answer as a Kest server."; }
    std::string operator()(const TooOld&) const {
      return "This server runs an older version of Kest than the desktop app needs. Its admin can update it, or "
             "you can use it in a browser for now.";
    }
    std::string operator()(const Server& server) const { return server.message; }
  };
  return std::visit(Text{}, value_);
}

}  // namespace kest::api
