#include "livekit/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "livekit/session_core.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

struct Session::Owner {
  std::shared_ptr<SessionCore> core;

  ~Owner() {
    asio::co_spawn(
        core->strand(), [core = core]() -> asio::awaitable<void> { co_await core->close(); }, asio::detached);
  }
};

EventStream::EventStream(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}

asio::awaitable<std::optional<SessionEvent>> EventStream::next() const { return core_->events().next(); }

Session::Session(std::shared_ptr<SessionCore> core) : owner_(std::make_shared<Owner>(std::move(core))) {}

std::string Session::metadata() const { return owner_->core->model().metadata(); }
std::string Session::room_name() const { return owner_->core->model().room_name(); }
std::string Session::room_sid() const { return owner_->core->model().room_sid(); }
ConnectionState Session::connection_state() const { return owner_->core->connection_state(); }
LocalParticipant Session::local_participant() const { return owner_->core->model().local(); }
std::vector<RemoteParticipant> Session::remote_participants() const {
  return owner_->core->model().remote_participants();
}

asio::awaitable<void> Session::close() const {
  co_await asio::co_spawn(
      owner_->core->strand(), [core = owner_->core]() -> asio::awaitable<void> { co_await core->close(); },
      asio::use_awaitable);
}

asio::awaitable<std::expected<Connection, Error>> connect(std::string address, std::string token,
                                                          ConnectOptions options) {
  auto parsed = parse_signal_address(address);
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto executor = co_await asio::this_coro::executor;
  auto core =
      SessionCore::create(asio::make_strand(executor), std::move(*parsed), std::move(token), std::move(options));
  auto joined = co_await asio::co_spawn(
      core->strand(), [core]() -> asio::awaitable<std::expected<void, Error>> { co_return co_await core->join(); },
      asio::use_awaitable);
  if (!joined) co_return std::unexpected(joined.error());
  co_return Connection{Session(core), EventStream(core)};
}

}  // namespace kest::livekit
