/*
 * Runs one signal socket in both directions for a session. send() encodes and queues a request and
 * starts write_loop() when none is running, so at most one write is in flight; next() reads until
 * a frame decodes. The flag gone_ ties the two sides together: a failed read, a failed write,
 * cut() or close() sets it, after which send() drops requests.
 */
#include "livekit/signal_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.hpp"
#include "livekit/signal_codec.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

namespace {
constexpr std::string_view signal_connection_log_target = "kest::livekit::signal";
constexpr auto skip_log_interval = std::chrono::seconds(5);
}

SignalConnection::SignalConnection(Strand strand, std::unique_ptr<SignalSocket> socket)
    : strand_(std::move(strand)), socket_(std::move(socket)), drained_(strand_) {}

void SignalConnection::send(const ::livekit::SignalRequest& request) {
  if (gone_) return;
  outgoing_.push_back(encode_signal_request(request));
  if (writing_) return;
  writing_ = true;
  // The loop holds a shared pointer to this object, so a detached write can't outlive it.
  asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
}

asio::awaitable<void> SignalConnection::write_loop(std::shared_ptr<SignalConnection> self) {
  while (!self->outgoing_.empty() && !self->gone_) {
    // Moved out before the wait, because cut() may clear the queue while the write still uses
    // these bytes.
    const std::string frame = std::move(self->outgoing_.front());
    self->outgoing_.pop_front();
    if (auto written = co_await self->socket_->write(frame); !written) {
      log::warn(signal_connection_log_target, "signal message not sent: {}", written.error().detail);
      self->cut();
    }
  }
  self->writing_ = false;
  // Wakes a close() waiting for the queue; writing_ is already false by then.
  self->drained_.cancel();
}

asio::awaitable<std::expected<::livekit::SignalResponse, Error>> SignalConnection::next() {
  for (;;) {
    auto frame = co_await socket_->read();
    if (!frame) {
      gone_ = true;
      log_skipped();
      co_return std::unexpected(frame.error());
    }
    if (!frame->binary) {
      skipped(fmt::format("text frame of {} bytes", frame->bytes.size()));
      continue;
    }
    auto response = decode_signal_response(frame->bytes);
    if (!response) {
      skipped(response.error());
      continue;
    }
    co_return std::move(*response);
  }
}

void SignalConnection::skipped(const std::string& what) {
  const auto now = std::chrono::steady_clock::now();
  // With skips at 0, 1, 2 and 6 seconds, the first is logged, two are counted, and the last logs
  // "2 more" and then itself.
  if (last_skip_log_ && now - *last_skip_log_ < skip_log_interval) {
    ++skipped_unlogged_;
    return;
  }
  log_skipped();
  log::warn(signal_connection_log_target, "{} ignored", what);
  last_skip_log_ = now;
}

void SignalConnection::log_skipped() {
  if (skipped_unlogged_ == 0) return;
  log::warn(signal_connection_log_target, "{} more unreadable signal frames ignored", skipped_unlogged_);
  skipped_unlogged_ = 0;
}

asio::awaitable<void> SignalConnection::close() {
  auto self = shared_from_this();
  log_skipped();
  if (writing_) {
    // The timer never expires by itself; only the cancel ends the wait.
    drained_.expires_at(asio::steady_timer::time_point::max());
    co_await drained_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Checked after the wait, since a write or read may have failed meanwhile.
  if (gone_) co_return;
  gone_ = true;
  co_await socket_->close();
}

void SignalConnection::cut() {
  gone_ = true;
  outgoing_.clear();
  socket_->cut();
}

}  // namespace kest::livekit
