#pragma once
// A LiveKit media session: the signal connection to the media server, the
// user and the other participants with their tracks, and the stream of what
// happens. The entry point of the LiveKit client.
//
//   auto connecting = livekit::connect(address, token, {});
//   auto connected = co_await std::move(connecting);
//   if (!connected) show(connected.error().display_text());
//   auto& [session, events] = *connected;
//   while (auto event = co_await events.next()) { … }   // ends after Disconnected
//   co_await session.close();
//
// Threads: a session runs on a strand of the executor it was connected from
// (the I/O runtime). Its awaitables may be awaited from any task there; the
// snapshot reads and the requests of the handles may be made from any thread.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "livekit/error.hpp"
#include "livekit/events.hpp"
#include "livekit/local_track.hpp"
#include "livekit/participant.hpp"
#include "livekit/publish_options.hpp"

namespace kest::livekit {

class SessionCore;

// How long the client waits for the server. The defaults suit a real server;
// tests shorten them.
struct SessionTimeouts {
  std::chrono::milliseconds join{10000};  // connect, upgrade and the join answer, per attempt
  // The primary peer connection coming up after the join answer, and both
  // coming back after a resume; 0: nothing waits for them (a server that
  // speaks only signalling).
  std::chrono::milliseconds media{10000};
  std::chrono::milliseconds close{2000};     // the leave and closing handshake
  std::chrono::milliseconds publish{10000};  // the server's answer to a new track
};

// 0, 0.3, 1.2, 2.7 and 4.8 s, then 7 s five times.
std::vector<std::chrono::milliseconds> default_reconnect_delays();

struct ConnectOptions {
  bool auto_subscribe = true;  // every remote track is subscribed as the server offers it
  bool adaptive_stream = false;
  bool dynacast = true;   // senders follow the qualities the server says are wanted
  int join_attempts = 3;  // of the first join
  // After a lost connection, the wait before each attempt to get it back:
  // resumes while the server keeps the session, full rejoins after. About
  // 45 s in all, so that a network that is gone for a while does not end the
  // meeting; an empty list ends the session at once.
  // (A function: g++ 12 cannot take a braced list here into a coroutine's
  // default argument.)
  std::vector<std::chrono::milliseconds> reconnect_delays = default_reconnect_delays();
  SessionTimeouts timeouts;
};

class EventStream {
 public:
  // Made by connect().
  explicit EventStream(std::shared_ptr<SessionCore> core);
  // The next event; nothing once the session is over and every event read.
  boost::asio::awaitable<std::optional<SessionEvent>> next() const;

 private:
  std::shared_ptr<SessionCore> core_;
};

class Session {
 public:
  // Made by connect().
  explicit Session(std::shared_ptr<SessionCore> core);

  // The room's metadata text as the server last set it (possibly empty).
  std::string metadata() const;
  std::string room_name() const;
  std::string room_sid() const;
  ConnectionState connection_state() const;
  LocalParticipant local_participant() const;
  // In order of arrival.
  std::vector<RemoteParticipant> remote_participants() const;

  // Publishes one of the user's tracks: the server takes it, then the
  // publisher connection carries it. Reported as LocalTrackPublished too.
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> publish_track(LocalTrack track,
                                                                                    TrackPublishOptions options) const;
  // Stops sending the track with this SID and withdraws it.
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> unpublish_track(std::string sid) const;
  // On the publisher's "_reliable" or "_lossy" channel; the server stamps
  // the sender and hands it on to the destinations (everyone when none).
  boost::asio::awaitable<std::expected<void, Error>> publish_data(DataPacketOut packet) const;

  // Leaves the session (reason: the client disconnected), ends its event
  // stream with Disconnected and closes the connection. A second call does
  // nothing. Releasing the last copy of a session closes it too.
  boost::asio::awaitable<void> close() const;

 private:
  // Closes the session when the last copy goes.
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

struct Connection {
  Session session;
  EventStream events;
};

// Joins the session of `token` on the media server at `address` (ws, wss,
// http or https), within the options' join attempts. The first event is
// Connected. Called in a statement of its own, outside the co_await: g++ 12
// destroys the options of a co_await expression twice.
boost::asio::awaitable<std::expected<Connection, Error>> connect(std::string address, std::string token,
                                                                 ConnectOptions options = {});

}  // namespace kest::livekit
