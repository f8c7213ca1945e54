#pragma once
// An HTTP client driven by libcurl's multi interface on an Asio executor:
// curl tells us which sockets to watch and when its timer is due, and Asio's
// reactor wakes it. No thread ever waits on the network, so any number of
// requests can be in flight on the "kest-io" workers at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>

namespace kest::net {

namespace asio = boost::asio;

struct Header {
  std::string name;
  std::string value;
};

// Receives the body of an answer piece by piece; false stops the transfer.
using BodySink = std::function<bool(std::string_view bytes)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;                      // sent for POST
  std::chrono::milliseconds timeout{0};  // 0: the client's default
  // Set while the request was being built when it must not be sent; sending it
  // then fails at once, as a request that reached no server. A header value
  // with a control character refuses the request the same way.
  bool refused = false;
  // The answer's body goes to the sink instead of memory.
  BodySink sink;
  // The body is only read when the status is 2xx; otherwise the transfer ends
  // after the headers.
  bool body_only_on_success = false;
  // Bodies read into memory larger than this end the transfer.
  std::size_t max_body = 64u << 20;
};

struct Response {
  long status = 0;                       // 0: no answer arrived (refused, unreachable, timed out)
  std::vector<std::string> set_cookies;  // values of the final answer's Set-Cookie headers, in order
  std::string body;                      // when the request has no sink
  bool body_complete = false;            // the whole body was received
  bool too_large = false;                // the body passed max_body
};

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;
    std::chrono::milliseconds timeout;
  };

  // Throws std::runtime_error when curl cannot be set up.
  HttpClient(asio::any_io_executor executor, Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  template <typename Token>
  auto async_perform(Request request, Token&& token) {
    return asio::async_initiate<Token, void(Response)>(
        [this](auto handler, Request request) {
          start(std::move(request), asio::any_completion_handler<void(Response)>(std::move(handler)));
        },
        token, std::move(request));
  }

 private:
  class Multi;
  void start(Request request, asio::any_completion_handler<void(Response)> handler);

  std::shared_ptr<Multi> multi_;
};

}  // namespace kest::net
