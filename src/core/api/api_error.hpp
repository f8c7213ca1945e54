#pragma once
// The error of every request of the server API client. Views show its text
// unchanged.

#include <cstdint>
#include <string>
#include <variant>

namespace kest::api {

class ApiError {
 public:
  struct Unreachable {
    bool operator==(const Unreachable&) const = default;
  };
  struct WrongServer {
    bool operator==(const WrongServer&) const = default;
  };
  struct TooOld {
    bool operator==(const TooOld&) const = default;
  };
  // The server's own answer; status 0 for a request refused before sending.
  struct Server {
    std::uint16_t status = 0;
    std::string message;
    bool operator==(const Server&) const = default;
  };

  ApiError(Unreachable value) : value_(value) {}
  ApiError(WrongServer value) : value_(value) {}
  ApiError(TooOld value) : value_(value) {}
  ApiError(Server value) : value_(std::move(value)) {}

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  // The server variant, or null.
  const Server* server() const { return std::get_if<Server>(&value_); }

  // The text shown to the user.
  std::string text() const;

  bool operator==(const ApiError&) const = default;

 private:
  std::variant<Unreachable, WrongServer, TooOld, Server> value_;
};

}  // namespace kest::api
