#pragma once
// The signal WebSocket itself: ws:// over TCP or wss:// over TLS checked
// against the system's roots and the host's name. Lives on the session's
// strand: every operation is called there and completes there; one read and
// one write may be in flight at a time.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include "livekit/error.hpp"
#include "livekit/signal_address.hpp"

namespace kest::livekit {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

struct SignalFrame {
  std::string bytes;
  bool binary = true;
};

class SignalSocket {
 public:
  virtual ~SignalSocket() = default;

  // Connects and upgrades within `timeout`. An HTTP answer instead of the
  // upgrade (a refused token) is Refused with its status and the start of
  // its text. `tls` checks wss:// peers; null: tls_client_context().
  static boost::asio::awaitable<std::expected<std::unique_ptr<SignalSocket>, Error>> open(
      Strand strand, SignalAddress address, std::string target, std::chrono::milliseconds timeout,
      std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

  // The next frame; an error once the connection is gone.
  virtual boost::asio::awaitable<std::expected<SignalFrame, Error>> read() = 0;
  virtual boost::asio::awaitable<std::expected<void, Error>> write(const std::string& frame) = 0;
  // A closing handshake, bounded by the open's timeout.
  virtual boost::asio::awaitable<void> close() = 0;
  // Drops the connection at once; a pending read ends with an error.
  virtual void cut() = 0;
};

// The process's TLS client settings: TLS 1.2 or later, the system's roots.
std::shared_ptr<boost::asio::ssl::context> tls_client_context();

}  // namespace kest::livekit
