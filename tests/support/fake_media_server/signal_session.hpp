#pragma once
// One client's signalling WebSocket: binary frames in, binary frames out in
// order. Lives on the server thread.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kest::test::media {

class SignalSession : public std::enable_shared_from_this<SignalSession> {
 public:
  using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  struct Handlers {
    std::function<void(std::string frame)> frame;  // a binary frame (text frames are malformed)
    std::function<void(std::string why)> closed;   // the socket is gone (not after close() or cut())
  };

  explicit SignalSession(Socket socket);
  void start(Handlers handlers);
  void send(std::string frame);
  // A closing handshake after what was queued.
  void close();
  // The TCP connection dropped without a closing handshake.
  void cut();

 private:
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> write_loop();

  Socket socket_;
  Handlers handlers_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace kest::test::media
