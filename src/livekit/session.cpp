/*
 * Puts a thin, copyable front on a SessionCore that works on a strand of its own. connect() parses
 * the address, makes the core, has it join, and hands out a Session and an EventStream that share
 * it. Requests travel as small coroutines spawned on the strand and bring their result back to the
 * caller, while snapshot reads go straight to the model or the state. Copies of a Session share
 * one Owner, whose end closes the core.
 */
#include "livekit/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "livekit/session_core.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

namespace {

using Publication = std::expected<LocalTrackPublication, Error>;
using Sent = std::expected<void, Error>;

// The work handed to the session's strand: plain coroutines of shared handles
// (g++ 12 miscompiles lambda coroutines handed to co_spawn). Results travel
// in optionals: Asio needs default-constructible ones.
asio::awaitable<void> close_task(std::shared_ptr<SessionCore> core) { co_await core->close(); }

// Wraps the core's expected in an optional so that it can cross co_spawn, as the three tasks below
// do too.
asio::awaitable<std::optional<Sent>> join_task(std::shared_ptr<SessionCore> core) {
  auto joined = co_await core->join();
  co_return joined;
}

// The shared pointers live in this coroutine's frame, so the references passed to publish_track()
// stay valid until it has finished.
asio::awaitable<std::optional<Publication>> publish_task(std::shared_ptr<SessionCore> core,
                                                         std::shared_ptr<const LocalTrack> track,
                                                         std::shared_ptr<const TrackPublishOptions> options) {
  auto published = co_await core->publish_track(*track, *options);
  co_return published;
}

asio::awaitable<std::optional<Publication>> unpublish_task(std::shared_ptr<SessionCore> core,
                                                           std::shared_ptr<const std::string> sid) {
  auto unpublished = co_await core->unpublish_track(*sid);
  co_return unpublished;
}

asio::awaitable<std::optional<Sent>> publish_data_task(std::shared_ptr<SessionCore> core,
                                                       std::shared_ptr<const DataPacketOut> packet) {
  auto sent = co_await core->publish_data(*packet);
  co_return sent;
}

// Spawns the work on the core's strand and resumes the caller on its own executor. The tasks
// return a filled optional even on failure, since the error sits in the expected inside it; hence
// the dereference without a test.
template <class T>
asio::awaitable<T> on_strand(const std::shared_ptr<SessionCore>& core, asio::awaitable<std::optional<T>> work) {
  auto result = co_await asio::co_spawn(core->strand(), std::move(work), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace

std::vector<std::chrono::milliseconds> default_reconnect_delays() {
  using std::chrono::milliseconds;
  std::vector<milliseconds> delays{milliseconds(0), milliseconds(300), milliseconds(1200), milliseconds(2700),
                                   milliseconds(4800)};
  // Five delays are listed, so this adds five of 7 s: ten attempts, with 9 + 35 = 44 s of waiting
  // in all.
  delays.resize(10, milliseconds(7000));
  return delays;
}

struct Session::Owner {
  std::shared_ptr<SessionCore> core;

  // A destructor cannot wait, so the close is detached; close_task holds its own reference, which
  // keeps the core alive until the leaving is done.
  ~Owner() { asio::co_spawn(core->strand(), close_task(core), asio::detached); }
};

// Holds the core and not the Owner, so a stream still being read does not stop the session from
// closing when its last Session copy goes.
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

asio::awaitable<std::expected<LocalTrackPublication, Error>> Session::publish_track(LocalTrack track,
                                                                                    TrackPublishOptions options) const {
  return on_strand<Publication>(owner_->core,
                                publish_task(owner_->core, std::make_shared<const LocalTrack>(std::move(track)),
                                             std::make_shared<const TrackPublishOptions>(std::move(options))));
}

asio::awaitable<std::expected<LocalTrackPublication, Error>> Session::unpublish_track(std::string sid) const {
  return on_strand<Publication>(owner_->core,
                                unpublish_task(owner_->core, std::make_shared<const std::string>(std::move(sid))));
}

asio::awaitable<std::expected<void, Error>> Session::publish_data(DataPacketOut packet) const {
  return on_strand<Sent>(owner_->core,
                         publish_data_task(owner_->core, std::make_shared<const DataPacketOut>(std::move(packet))));
}

asio::awaitable<void> Session::close() const {
  co_await asio::co_spawn(owner_->core->strand(), close_task(owner_->core), asio::use_awaitable);
}

asio::awaitable<std::expected<Connection, Error>> connect(std::string address, std::string token,
                                                          ConnectOptions options) {
  auto parsed = parse_signal_address(address);
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto executor = co_await asio::this_coro::executor;
  auto core =
      SessionCore::create(asio::make_strand(executor), std::move(*parsed), std::move(token), std::move(options));
  // No Session exists yet, so a failed join runs no Owner destructor; the core does its own
  // cleaning up in join().
  auto joined = co_await asio::co_spawn(core->strand(), join_task(core), asio::use_awaitable);
  if (!*joined) co_return std::unexpected(joined->error());
  co_return Connection{Session(core), EventStream(core)};
}

}  // namespace kest::livekit
