/*
 * Runs one WebSocket with two coroutines: a read loop for the whole session and a write loop that
 * is started when needed. writing_ keeps it to one write loop, closing_ refuses new frames, and
 * ended_ silences both loops. The flags have no lock, so calls must come on the socket's own
 * thread. Each coroutine holds a shared_ptr, so the session lives until both have returned.
 */
#include "fake_media_server/signal_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace kest::test::media {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

SignalSession::SignalSession(Socket socket) : socket_(std::move(socket)) {}

void SignalSession::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  socket_.binary(true);
  // A message over 1048576 bytes fails the read, which ends the session.
  socket_.read_message_max(1 << 20);
  // The TCP stream's own timer is switched off because the WebSocket's timeouts, set next, take
  // its place.
  beast::get_lowest_layer(socket_).expires_never();
  socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->read_loop(); }, asio::detached);
}

asio::awaitable<void> SignalSession::read_loop() {
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code error;
    co_await socket_.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
    // After close() or cut() the owner already knows, so no handler is called.
    if (ended_) co_return;
    if (error) {
      ended_ = true;
      if (handlers_.closed)
        handlers_.closed(error == websocket::error::closed ? "closed by the client" : error.message());
      co_return;
    }
    std::string frame = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!socket_.got_binary()) frame.clear();  // a text frame is no protocol message
    if (handlers_.frame) handlers_.frame(std::move(frame));
  }
}

void SignalSession::send(std::string frame) {
  if (ended_ || closing_) return;
  outgoing_.push_back(std::move(frame));
  // The running loop will find the new frame in the queue.
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->write_loop(); }, asio::detached);
}

asio::awaitable<void> SignalSession::write_loop() {
  while (!outgoing_.empty() && !ended_) {
    // Moved into the coroutine, as the buffer below only points at the bytes.
    std::string frame = std::move(outgoing_.front());
    outgoing_.pop_front();
    boost::system::error_code error;
    co_await socket_.async_write(asio::buffer(frame), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  writing_ = false;
  if (closing_ && !ended_) {
    // Set before the handshake, so that the read loop it wakes returns silently.
    ended_ = true;
    boost::system::error_code error;
    co_await socket_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, error));
  }
}

void SignalSession::close() {
  if (ended_ || closing_) return;
  closing_ = true;
  if (writing_) return;  // the write loop closes after the queue
  // Started even with an empty queue, because the write loop also does the closing.
  writing_ = true;
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->write_loop(); }, asio::detached);
}

void SignalSession::cut() {
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

}  // namespace kest::test::media
