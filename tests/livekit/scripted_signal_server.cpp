/*
 * Runs a small WebSocket server on one background thread that accepts loopback connections, sends
 * each the frames a callback chose for it, and records what comes back. The constructor queues the
 * accept loop and starts the thread; an accepted connection gets its own coroutine, which
 * upgrades, records the query, writes the scripted frames and then reads until an error. Open
 * sockets belong to the server thread, so shutdown and dropping post to it, while the connection
 * records are shared with test threads under a mutex, with a condition variable to signal changes.
 */
#include "livekit/scripted_signal_server.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kest::livekit::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Completions hand back the error code in a tuple instead of throwing, so a closed socket ends a
// coroutine quietly.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape cut short at the end, such as "%4", is copied as it stands; "%41" becomes "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> query;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    // Pairs are split before decoding, so an encoded "&" or "=" stays inside its value. A key
    // without "=" gets an empty value, and the last of duplicate keys wins.
    const auto pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    query[percent_decoded(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return query;
}

using Socket = websocket::stream<beast::tcp_stream>;

}  // namespace

struct ScriptedSignalServer::Impl : std::enable_shared_from_this<Impl> {
  // Port 0 lets the system pick a free port. The acceptor already listens here, so url() is good
  // as soon as the server is constructed.
  explicit Impl(Script script)
      : script(std::move(script)), acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  Script script;
  asio::io_context context;
  tcp::acceptor acceptor;
  std::thread thread;
  std::vector<std::shared_ptr<Socket>> sockets;  // server thread

  // Guards `connections` alone; `sockets` needs no lock because one thread uses it.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<ScriptedConnection> connections;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      if (error) co_return;
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket raw) {
    auto socket = std::make_shared<Socket>(std::move(raw));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read by hand, since its target carries the query that is recorded
    // below.
    auto [read_error, read] = co_await beast::http::async_read(socket->next_layer(), buffer, request, use_tuple);
    if (read_error) co_return;
    auto [accept_error] = co_await socket->async_accept(request, use_tuple);
    if (accept_error) co_return;
    sockets.push_back(socket);
    std::size_t index = 0;
    {
      std::lock_guard guard(lock);
      // Index and entry are made under one lock, before any frame is sent. Entries are never
      // removed, so the index stays valid for the later writes.
      index = connections.size();
      connections.push_back({query_of(request.target()), {}});
    }
    changed.notify_all();
    for (const auto& frame : script(index)) {
      socket->binary(frame.binary);
      auto [write_error, written] = co_await socket->async_write(asio::buffer(frame.bytes), use_tuple);
      if (write_error) co_return;
    }
    for (;;) {
      beast::flat_buffer incoming;
      auto [error, size] = co_await socket->async_read(incoming, use_tuple);
      if (error) co_return;
      ::livekit::SignalRequest signal;
      // A frame that does not parse is skipped, and one that does is recorded but gets no answer:
      // nothing is written after the script's frames.
      if (!signal.ParseFromString(beast::buffers_to_string(incoming.data()))) continue;
      {
        std::lock_guard guard(lock);
        connections[index].requests.push_back(std::move(signal));
      }
      changed.notify_all();
    }
  }
};

ScriptedSignalServer::ScriptedSignalServer(Script script) : impl_(std::make_shared<Impl>(std::move(script))) {
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  // The raw pointer is enough because the destructor joins this thread before it releases `impl_`.
  impl_->thread = std::thread([impl = impl_.get()] {
    auto guard = asio::make_work_guard(impl->context);
    impl->context.run();
  });
}

ScriptedSignalServer::~ScriptedSignalServer() {
  std::promise<void> closed;
  asio::post(impl_->context, [impl = impl_.get(), &closed] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& socket : impl->sockets) beast::get_lowest_layer(*socket).close();
    closed.set_value();
  });
  // `closed` lives on this stack, so the wait must come before returning. The work guard keeps
  // run() going until stop(), without which join() would hang.
  closed.get_future().wait();
  impl_->context.stop();
  impl_->thread.join();
}

std::string ScriptedSignalServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<ScriptedConnection> ScriptedSignalServer::connections() const {
  std::lock_guard guard(impl_->lock);
  return impl_->connections;
}

bool ScriptedSignalServer::wait_for(const std::function<bool(const std::vector<ScriptedConnection>&)>& ready,
                                    std::chrono::milliseconds within) const {
  // `ready` runs with the lock held, so it must not call connections() on this server, which would
  // deadlock. It is checked before the first wait too.
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, within, [&] { return ready(impl_->connections); });
}

void ScriptedSignalServer::drop_all() {
  // Returns before the sockets are closed. The records stay and the acceptor keeps listening, so a
  // client can come back under the next index.
  asio::post(impl_->context, [impl = impl_.get()] {
    for (auto& socket : impl->sockets) beast::get_lowest_layer(*socket).close();
    impl->sockets.clear();
  });
}

::livekit::SignalResponse scripted_join(const std::string& identity, int ping_interval_s, int ping_timeout_s) {
  ::livekit::SignalResponse response;
  auto* join = response.mutable_join();
  join->mutable_room()->set_name("room");
  join->mutable_room()->set_sid("RM_scripted");
  join->mutable_participant()->set_sid("PA_" + identity);
  join->mutable_participant()->set_identity(identity);
  join->set_ping_interval(ping_interval_s);
  join->set_ping_timeout(ping_timeout_s);
  join->set_subscriber_primary(true);
  return response;
}

}  // namespace kest::livekit::test
