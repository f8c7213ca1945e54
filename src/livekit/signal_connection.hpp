#pragma once
// One signal WebSocket as a stream of protocol messages: requests are queued
// and written in order, responses are decoded one by one, and frames that do
// not decode are logged and skipped. Lives on the session's strand.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "livekit/signal_socket.hpp"
#include "livekit/protocol/livekit_rtc.pb.h"

namespace kest::livekit {

class SignalConnection : public std::enable_shared_from_this<SignalConnection> {
 public:
  SignalConnection(Strand strand, std::unique_ptr<SignalSocket> socket);

  // Queued behind earlier requests; dropped once the connection is gone.
  void send(const ::livekit::SignalRequest& request);
  // The next message the client knows; an error once the connection is gone.
  boost::asio::awaitable<std::expected<::livekit::SignalResponse, Error>> next();
  // Writes what is queued, then a closing handshake.
  boost::asio::awaitable<void> close();
  // Drops the connection at once.
  void cut();
  bool gone() const { return gone_; }

 private:
  static boost::asio::awaitable<void> write_loop(std::shared_ptr<SignalConnection> self);
  // The first skipped frame is logged; later ones are counted and the count
  // logged at most once per interval, and once more when the connection ends.
  void skipped(const std::string& what);
  void log_skipped();

  Strand strand_;
  std::unique_ptr<SignalSocket> socket_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool gone_ = false;
  std::uint64_t skipped_unlogged_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_skip_log_;
  boost::asio::steady_timer drained_;  // cancelled when the queue runs empty
};

}  // namespace kest::livekit
