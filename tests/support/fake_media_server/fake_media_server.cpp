/*
 * Runs the test server on one thread of its own, which drives an io_context for HTTP, WebSocket
 * and room work. A connection goes from accept_loop() to serve(), which checks the request and
 * token and hands a signal session to the room the token names. Test calls that touch rooms are
 * posted to that thread through Impl::run() and block until done. Request paths have their own
 * mutex, while the record and link conditions are reached directly from the calling thread. The
 * constructor binds the port before starting the thread, and the destructor empties the rooms on
 * the thread before stopping it.
 */
#include "fake_media_server/fake_media_server.hpp"

#include <gst/gst.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_media_server/server_log.hpp"

namespace kest::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Decodes a query component: "a%20b+c" becomes "a b c". A percent sign without two hex digits
// after it is kept as it stands, so "5%" and "%zz" pass through unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(text[i + 1]) && std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. "?a=1&b" gives a = "1"
// and b = "", and when a name is repeated the last value wins. A target without "?" gives an empty
// map.
std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> query;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const auto pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    query[percent_decoded(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return query;
}

}  // namespace

// The state behind the server. Rooms and the outage deadline belong to the server thread and have
// no lock, so other threads reach them through run(). Members are initialised in declaration
// order: options must precede links and acceptor, which read it, and context must precede the
// acceptor built on it.
struct FakeMediaServer::Impl {
  // The parameter shares its name with the member and has been moved from after the first
  // initialiser, hence this->options in everything that follows.
  explicit Impl(FakeMediaServerOptions options)
      : options(std::move(options)),
        links(std::make_shared<media::LinkConditions>(this->options.loss_seed)),
        acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), this->options.port)) {
    links->set_loss(this->options.loss);
    links->cap_publisher_bandwidth(this->options.publisher_bandwidth);
  }

  FakeMediaServerOptions options;
  std::shared_ptr<media::LinkConditions> links;
  asio::io_context context;
  tcp::acceptor acceptor;
  std::thread thread;
  media::Record record;
  std::map<std::string, std::shared_ptr<media::Room>> rooms;  // server thread
  std::chrono::steady_clock::time_point outage_until;         // server thread
  mutable std::mutex paths_lock;
  std::vector<std::string> paths;  // under paths_lock

  media::TokenKey key() const { return {options.api_key, options.api_secret}; }

  // Runs `work` on the server thread and waits for its result.
  template <class Work>
  auto run(Work work) -> decltype(work()) {
    // An exception thrown by the work travels through the future and is rethrown to the caller.
    // Calling this on the server thread would deadlock, since it would wait for a task only that
    // same thread can run.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    asio::post(context, [&task] { task(); });
    return result.get();
  }

  // Finds the room or makes it on first use. Settings are taken from the options at that moment,
  // but each room gets the same link conditions object, so later changes to loss or bandwidth also
  // reach rooms that already exist.
  std::shared_ptr<media::Room> room(const std::string& name) {
    auto& room = rooms[name];
    if (!room) {
      const media::RoomSettings settings{.ping_interval_s = options.ping_interval_s,
                                         .ping_timeout_s = options.ping_timeout_s,
                                         .answer_timeout = options.answer_timeout,
                                         .departure_timeout = options.departure_timeout,
                                         .turn = options.turn,
                                         .keyframe_on_subscribe = options.keyframe_on_subscribe,
                                         .enabled_publish_codecs = options.enabled_publish_codecs,
                                         .refuse_tracks = options.refuse_tracks,
                                         .dynacast = options.dynacast,
                                         .restart_ice_on_resume = options.restart_ice_on_resume,
                                         .ice_restart_timeout = options.ice_restart_timeout,
                                         .keyframe_request_interval = options.keyframe_request_interval,
                                         .links = links};
      room = std::make_shared<media::Room>(context.get_executor(), name, settings, record);
    }
    return room;
  }

  // Looks up without creating, so a question or order about an unknown room gets a null pointer
  // and leaves no empty room behind.
  std::shared_ptr<media::Room> existing_room(const std::string& name) const {
    auto found = rooms.find(name);
    return found == rooms.end() ? nullptr : found->second;
  }

  // Each connection gets its own coroutine, so a slow client does not hold up the next accept. An
  // accept error ends the loop, which is how closing the acceptor in the destructor finishes it.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }

  // Sends a plain text HTTP/1.1 response and shuts the connection down, so there is one request
  // per connection. It also carries the 200 answer of /rtc/validate. Write errors are ignored, as
  // the connection ends either way.
  asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status, std::string body) {
    http::response<http::string_body> response{status, 11};
    response.set(http::field::content_type, "text/plain");
    response.body() = std::move(body);
    response.prepare_payload();
    boost::system::error_code error;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
  }

  // Takes one connection from raw socket to joined session. The checks run in a fixed order:
  // outage, readable request, validation path, known path, WebSocket upgrade, token. A wrong path
  // with a bad token therefore gets 404, not 401. Returning early destroys the stream and closes
  // the socket.
  asio::awaitable<void> serve(tcp::socket socket) {
    if (std::chrono::steady_clock::now() < outage_until) co_return;  // the socket closes unanswered
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    // Bounds the wait for the request, so a client that connects and sends nothing is dropped
    // after ten seconds.
    stream.expires_after(std::chrono::seconds(10));
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    {
      // The lock is needed because requested_paths() reads the list on the caller's thread. The
      // block ends before the next co_await, so the mutex is never held across a suspension. Paths
      // are recorded before the token is checked, so refused requests are listed too.
      std::lock_guard guard(paths_lock);
      paths.push_back(path);
    }
    auto query = query_of(target);
    // Never log the query: it carries the token.
    const auto grant = media::verify_token(key(), query["access_token"]);
    // Answered over plain HTTP ahead of the upgrade check, so a client can learn why its token is
    // refused: 200 with "success", or 401 with the reason as the body.
    if (path == "/rtc/validate") {
      co_await (grant ? refuse(stream, http::status::ok, "success")
                      : refuse(stream, http::status::unauthorized, grant.error()));
      co_return;
    }
    if (path != "/rtc" && path != "/rtc/") {
      co_await refuse(stream, http::status::not_found, "not found");
      co_return;
    }
    if (!websocket::is_upgrade(request)) {
      co_await refuse(stream, http::status::bad_request, "a WebSocket upgrade is expected");
      co_return;
    }
    if (!grant) {
      media::server_log("connection to {} refused: {}", path, grant.error());
      co_await refuse(stream, http::status::unauthorized, grant.error());
      co_return;
    }
    // The ten-second deadline was for the request alone; left armed, it would cut the long-lived
    // WebSocket.
    stream.expires_never();
    media::SignalSession::Socket ws(std::move(stream));
    // The upgrade request has already been read from the stream, so it is passed in here rather
    // than awaited again.
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    auto session = std::make_shared<media::SignalSession>(std::move(ws));
    // Only "reconnect=1" makes this a resume and passes the client's sid on; otherwise the sid is
    // blanked even if one was sent.
    const bool resume = query["reconnect"] == "1";
    // Missing parameters fall back to defaults: without auto_subscribe the client is subscribed
    // automatically, since only "0" turns it off, and without protocol the version is 0. The room
    // comes from the signed token, not from the query, and is made if it does not exist.
    room(grant->room)->join(session, *grant, query["auto_subscribe"] != "0", std::atoi(query["protocol"].c_str()),
                            resume ? query["sid"] : "");
  }
};

FakeMediaServer::FakeMediaServer(FakeMediaServerOptions options) {
  gst_init(nullptr, nullptr);
  // A real server has been up long before anyone joins. webrtcbin makes the
  // process's DTLS certificate on its first use, which takes up to a second
  // on a busy machine; made here, it does not fall on the first join.
  if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
  // Building Impl opens and binds the acceptor, so port() is valid and clients can connect once
  // the constructor returns.
  impl_ = std::make_shared<Impl>(std::move(options));
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  // The thread holds a raw pointer, which stays valid because the destructor joins it before impl_
  // is released.
  impl_->thread = std::thread([impl = impl_.get()] {
    // Keeps context.run() from returning when nothing is pending. Without it, work posted after
    // such a return would never run and its caller would wait forever.
    auto guard = asio::make_work_guard(impl->context);
    impl->context.run();
  });
}

// The order matters. Acceptor and rooms are dealt with on the server thread, which owns them,
// while it still runs. Then stop() is needed because the work guard would keep run() going, and
// the join must come before Impl is destroyed, since destroying a joinable std::thread terminates
// the process.
FakeMediaServer::~FakeMediaServer() {
  impl_->run([impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->rooms.clear();
  });
  impl_->context.stop();
  impl_->thread.join();
}

// Asks the socket rather than the options, because with port 0 the system chooses the number at
// bind time.
std::uint16_t FakeMediaServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeMediaServer::url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::string FakeMediaServer::token(const std::string& room, const std::string& identity,
                                   const std::string& name) const {
  // An empty name falls back to the identity. The permission flags are left at their defaults,
  // which are all true.
  return token(AccessGrant{.identity = identity, .name = name.empty() ? identity : name, .room = room});
}

std::string FakeMediaServer::token(const AccessGrant& grant, std::chrono::seconds lifetime) const {
  return media::mint_token(impl_->key(), grant, lifetime);
}

std::string FakeMediaServer::add_bot(const std::string& room, const BotSpec& bot) {
  // Capturing by reference works throughout these methods because run() blocks until the lambda
  // has finished.
  return impl_->run([&] { return impl_->room(room)->add_bot(bot); });
}

bool FakeMediaServer::remove_participant(const std::string& room, const std::string& identity) {
  return impl_->run([&] {
    // An unknown room yields false here, just as the room itself may answer false for the
    // identity. The other bool orders follow the same pattern.
    auto found = impl_->existing_room(room);
    return found && found->remove(identity);
  });
}

bool FakeMediaServer::set_participant_metadata(const std::string& room, const std::string& identity,
                                               const std::string& metadata) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->set_participant_metadata(identity, metadata);
  });
}

void FakeMediaServer::set_room_metadata(const std::string& room, const std::string& metadata) {
  // Uses room(), not existing_room(), so metadata can be set before anyone has joined. The same
  // goes for speakers and data.
  impl_->run([&] { impl_->room(room)->set_metadata(metadata); });
}

void FakeMediaServer::set_speakers(const std::string& room, const std::vector<std::pair<std::string, float>>& levels) {
  impl_->run([&] { impl_->room(room)->set_speakers(levels); });
}

bool FakeMediaServer::set_track_muted(const std::string& room, const std::string& identity, livekit::TrackSource source,
                                      bool muted) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->set_track_muted(identity, source, muted);
  });
}

bool FakeMediaServer::request_keyframe(const std::string& room, const std::string& identity,
                                       livekit::TrackSource source) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->request_keyframe(identity, source);
  });
}

void FakeMediaServer::set_loss(LinkLoss loss) {
  media::server_log("loss to subscribers {}, from publishers {}", loss.to_subscribers, loss.from_publishers);
  // Goes straight to the shared link conditions instead of through run(), and so affects existing
  // rooms and later ones alike.
  impl_->links->set_loss(loss);
}

void FakeMediaServer::cap_publisher_bandwidth(std::uint64_t bits_per_second) {
  media::server_log("publishers' bandwidth capped at {} bit/s", bits_per_second);
  impl_->links->cap_publisher_bandwidth(bits_per_second);
}

bool FakeMediaServer::unpublish_track(const std::string& room, const std::string& identity,
                                      livekit::TrackSource source) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->unpublish_track(identity, source);
  });
}

void FakeMediaServer::send_data(const std::string& room, const ServerData& data) {
  impl_->run([&] { impl_->room(room)->send_data(data); });
}

bool FakeMediaServer::send_leave(const std::string& room, const std::string& identity, livekit::DisconnectReason reason,
                                 livekit::LeaveRequest::Action action) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->send_leave(identity, reason, action);
  });
}

bool FakeMediaServer::move_participant(const std::string& room, const std::string& identity,
                                       const std::string& to_room) {
  // Taking the participant out and handing it over happen in one task, so no other work on the
  // server thread sees it between rooms.
  return impl_->run([&] {
    auto from = impl_->existing_room(room);
    // A move to the same room is refused before take(), which would otherwise pull the participant
    // out for nothing.
    if (!from || room == to_room) return false;
    auto p = from->take(identity);
    if (!p) return false;
    // The new token keeps the identity and permissions of the old grant and changes only the room.
    // It is valid for six hours from now, whatever lifetime the first token had.
    AccessGrant grant = p->grant;
    grant.room = to_room;
    impl_->room(to_room)->receive(p, media::mint_token(impl_->key(), grant, std::chrono::hours(6)));
    return true;
  });
}

bool FakeMediaServer::close_abruptly(const std::string& room, const std::string& identity) {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found && found->close_abruptly(identity);
  });
}

void FakeMediaServer::outage(std::chrono::milliseconds length) {
  // Everything happens in one server-thread task, so serve() cannot admit a client between the cut
  // and the new deadline. A second call replaces the deadline, even with an earlier one. Rooms are
  // kept, which is what lets participants resume.
  impl_->run([&] {
    media::server_log("an outage of {} ms", length.count());
    impl_->outage_until = std::chrono::steady_clock::now() + length;
    media::pause_forwarding(length);
    for (const auto& [name, room] : impl_->rooms) room->cut_everyone();
  });
}

std::vector<std::string> FakeMediaServer::requested_paths() const {
  // Held until the returned copy has been made, as serve() may be adding a path meanwhile.
  std::lock_guard guard(impl_->paths_lock);
  return impl_->paths;
}

std::vector<std::string> FakeMediaServer::participants(const std::string& room) const {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found ? found->identities() : std::vector<std::string>{};
  });
}

std::vector<TrackState> FakeMediaServer::tracks(const std::string& room) const {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found ? found->tracks() : std::vector<TrackState>{};
  });
}

std::vector<TrackState> FakeMediaServer::unpublished_tracks(const std::string& room) const {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    return found ? found->unpublished_tracks() : std::vector<TrackState>{};
  });
}

std::uint64_t FakeMediaServer::packets_received(const std::string& room, const std::string& identity,
                                                livekit::TrackSource source) const {
  // Sums published and withdrawn tracks, so the count goes on after an unpublish instead of
  // falling back: 120 packets on a live track and 5 on a withdrawn one give 125. No match gives 0.
  std::uint64_t packets = 0;
  for (const auto& list : {tracks(room), unpublished_tracks(room)})
    for (const auto& track : list)
      if (track.identity == identity && track.source == source) packets += track.received;
  return packets;
}

namespace {

// Whether one of 20 seconds in a row brings a count of that track's packets
// that `enough` takes.
bool second_with(const FakeMediaServer& server, const std::string& room, const std::string& identity,
                 livekit::TrackSource source, const std::function<bool(std::uint64_t)>& enough) {
  // The baseline is taken before the first sleep, so each test sees one second's growth and not
  // the total. Counts of 100, 130 and 131 give 30, then 1. The sleep blocks the calling thread
  // only, and the server thread goes on receiving.
  auto last = server.packets_received(room, identity, source);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto now = server.packets_received(room, identity, source);
    if (enough(now - last)) return true;
    last = now;
  }
  return false;
}

}  // namespace

// With the default of 3, a second bringing 3 packets is quiet and one bringing 4 is not. A track
// that does not exist grows by 0 and so counts as quiet after the first second; use flows() first
// to know that it was sending.
bool FakeMediaServer::goes_quiet(const std::string& room, const std::string& identity, livekit::TrackSource source,
                                 std::uint64_t few) const {
  return second_with(*this, room, identity, source, [few](std::uint64_t packets) { return packets <= few; });
}

// The comparison is strict: with the default of 10, a second needs at least 11 packets. A missing
// track makes this wait out all 20 rounds and return false.
bool FakeMediaServer::flows(const std::string& room, const std::string& identity, livekit::TrackSource source,
                            std::uint64_t many) const {
  return second_with(*this, room, identity, source, [many](std::uint64_t packets) { return packets > many; });
}

BandwidthEstimate FakeMediaServer::subscriber_estimate(const std::string& room, const std::string& identity) const {
  return impl_->run([&] {
    auto found = impl_->existing_room(room);
    // An unknown room gives a default-constructed estimate, not an error.
    return found ? found->subscriber_estimate(identity) : BandwidthEstimate{};
  });
}

Records FakeMediaServer::records() const { return impl_->record.snapshot(); }

bool FakeMediaServer::wait_for(const std::function<bool(const Records&)>& ready,
                               std::chrono::milliseconds within) const {
  // Waits on the calling thread, not inside run(), so the server thread stays free to produce what
  // is awaited.
  return impl_->record.wait_for(ready, within);
}

bool FakeMediaServer::wait_for_participants(const std::string& room, std::size_t count,
                                            std::chrono::milliseconds within) const {
  // The condition itself calls participants(), which goes through run(), so this must not be
  // called on the server thread. The count must match exactly, and an unknown room counts as
  // having no participants.
  return impl_->record.wait_until([&] { return participants(room).size() == count; }, within);
}

std::uint64_t FakeMediaServer::forwarded_packets() const { return media::forwarded_packets(); }

}  // namespace kest::test
