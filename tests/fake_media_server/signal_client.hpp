#pragma once
// A bare signalling client for tests of the server's protocol handling: a
// blocking WebSocket on /rtc that sends and reads protocol messages, with
// bounded waits. It makes no peer connection.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::test {

class SignalClient {
 public:
  SignalClient(std::uint16_t port, const std::string& query) {
    namespace beast = boost::beast;
    boost::system::error_code error;
    socket_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    if (error) return;
    beast::websocket::response_type response;
    socket_.handshake(response, "127.0.0.1", "/rtc?" + query, error);
    status_ = response.result_int();
    connected_ = !error;
    if (connected_) socket_.binary(true);
  }

  bool connected() const { return connected_; }
  int status() const { return status_; }  // of the upgrade: 101, or the refusal's

  void send(const livekit::SignalRequest& request) { send_bytes(request.SerializeAsString()); }
  void send_bytes(const std::string& bytes, bool binary = true) {
    boost::system::error_code ignored;
    socket_.binary(binary);
    socket_.write(boost::asio::buffer(bytes), ignored);
    socket_.binary(true);
  }

  // The next message of that kind (others are skipped), within `within`.
  std::optional<livekit::SignalResponse> next(livekit::SignalResponse::MessageCase kind,
                                              std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!closed_) {
      auto message = read(deadline);
      if (message && message->message_case() == kind) return message;
    }
    return std::nullopt;
  }

  // Whether the server ends the connection within `within`.
  bool closed_within(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!closed_) read(deadline);
    return !timed_out_;
  }

  // Drops the connection without a closing handshake.
  void cut() {
    boost::system::error_code ignored;
    socket_.next_layer().close(ignored);
    closed_ = true;
  }

 private:
  // One message, or nothing once the deadline passed (the connection is then
  // given up) or the server closed it.
  std::optional<livekit::SignalResponse> read(std::chrono::steady_clock::time_point deadline) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    bool done = false;
    socket_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
      error = e;
      done = true;
    });
    context_.restart();
    context_.run_until(deadline);
    if (!done) {
      timed_out_ = true;
      socket_.next_layer().close(error);
      context_.restart();
      context_.run();
    }
    if (error || !done) {
      closed_ = true;
      return std::nullopt;
    }
    livekit::SignalResponse response;
    if (!response.ParseFromString(boost::beast::buffers_to_string(buffer.data()))) return std::nullopt;
    return response;
  }

  boost::asio::io_context context_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_{context_};
  bool connected_ = false;
  bool closed_ = false;
  bool timed_out_ = false;
  int status_ = 0;
};

}  // namespace kest::test
