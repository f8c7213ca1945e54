#pragma once
// The working part of a session: joining, the signal connection with its
// keepalive, the server's messages, reconnection and leaving. Every field
// is the strand's unless it says otherwise.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "livekit/error.hpp"
#include "livekit/event_channel.hpp"
#include "livekit/room_model.hpp"
#include "livekit/session.hpp"
#include "livekit/session_media.hpp"
#include "livekit/signal_address.hpp"
#include "livekit/signal_connection.hpp"

namespace kest::livekit {

// The protocol version this client speaks, sent with every join.
inline constexpr int protocol_version = 16;

class SessionCore : public detail::RequestSink, public std::enable_shared_from_this<SessionCore> {
 public:
  // Made only through create(): the model needs the core's weak handle.
  SessionCore(Strand strand, SignalAddress address, std::string token, ConnectOptions options,
              std::shared_ptr<boost::asio::ssl::context> tls);
  static std::shared_ptr<SessionCore> create(Strand strand, SignalAddress address, std::string token,
                                             ConnectOptions options,
                                             std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

  // Strand: joins within the join attempts; the first event is Connected.
  boost::asio::awaitable<std::expected<void, Error>> join();
  // Strand: leaves, ends the event stream and lets the media go; a second
  // call does nothing.
  boost::asio::awaitable<void> close();

  void send_request(::livekit::SignalRequest request) override;
  void set_local_muted(const std::string& sid, bool muted) override;

  // Strand: the user's tracks and data (a closed session fails them).
  // The arguments must outlive the wait (see SessionMedia::publish).
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> publish_track(const LocalTrack& track,
                                                                                    const TrackPublishOptions& options);
  boost::asio::awaitable<std::expected<LocalTrackPublication, Error>> unpublish_track(std::string sid);
  boost::asio::awaitable<std::expected<void, Error>> publish_data(const DataPacketOut& packet);

  const Strand& strand() const { return strand_; }
  const RoomModel& model() const { return *model_; }
  const EventChannel<SessionEvent>& events() const { return events_; }
  ConnectionState connection_state() const;  // any thread

 private:
  enum class Phase { Joining, Connected, Reconnecting, Closed };

  struct Joined {
    std::shared_ptr<SignalConnection> connection;
    ::livekit::SignalResponse first;  // join, or reconnect when resuming
  };

  // One connection and its first message within the join timeout.
  boost::asio::awaitable<std::expected<Joined, Error>> open_connection(bool resume);
  // Full joins, within the join attempts.
  boost::asio::awaitable<std::expected<Joined, Error>> join_with_attempts();
  std::expected<void, Error> take_join(const ::livekit::JoinResponse& join, bool rejoin);
  // Strand: a request on the current connection, or held until there is one.
  void send_on_strand(::livekit::SignalRequest request);
  void install(std::shared_ptr<SignalConnection> connection);

  static boost::asio::awaitable<void> read_loop(std::shared_ptr<SessionCore> self, std::uint64_t generation);
  static boost::asio::awaitable<void> ping_loop(std::shared_ptr<SessionCore> self, std::uint64_t generation);
  void dispatch(::livekit::SignalResponse& response);
  void take_leave(const ::livekit::LeaveRequest& leave);
  // The server moved the user to another room, on the same connections.
  void take_move(const ::livekit::RoomMovedResponse& moved);

  // The connection (or a media connection) is gone: attempts after the
  // reconnect delays, resumes first, full rejoins once the server no longer
  // takes a resume or the media did not come back; the end after the last.
  static boost::asio::awaitable<void> reconnect(std::shared_ptr<SessionCore> self, bool resume_first);
  // One attempt each; on an error nothing of it stays installed.
  boost::asio::awaitable<std::expected<void, Error>> resume_once();
  boost::asio::awaitable<std::expected<void, Error>> rejoin_once();
  void drop_signal();
  // Ends the session with the protocol's reason.
  void finish(int reason);
  // The media is closed and let go; waits, within the close timeout, until
  // nothing holds it or its connections any more, so that the engine's
  // teardown is over (and its threads ended with the last session) when a
  // close completes, not while the program ends.
  boost::asio::awaitable<void> release_media();
  void set_phase(Phase phase);
  // The current connection's loops end: the read loop with its connection,
  // the ping loop now (it holds the session).
  void end_loops();
  void emit(SessionEvent event) { events_.push(std::move(event)); }

  const Strand strand_;
  const SignalAddress address_;
  const ConnectOptions options_;
  const std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string token_;  // replaced by the server's refreshed tokens
  std::unique_ptr<RoomModel> model_;
  std::shared_ptr<SessionMedia> media_;  // made anew by every full join
  EventChannel<SessionEvent> events_;

  Phase phase_ = Phase::Joining;
  std::atomic<ConnectionState> state_{ConnectionState::Reconnecting};
  std::shared_ptr<SignalConnection> signal_;      // the current connection
  std::shared_ptr<SignalConnection> connecting_;  // one being opened
  std::uint64_t generation_ = 0;                  // of signal_; its loops end when it moves on
  boost::asio::steady_timer ping_timer_;          // the ping loop's wait, woken when it moves on
  boost::asio::steady_timer retry_timer_;         // the wait between reconnect attempts, woken by a close
  std::deque<::livekit::SignalRequest> held_;     // requests made while reconnecting

  std::chrono::seconds ping_interval_{0};
  std::chrono::seconds ping_timeout_{0};
  std::chrono::steady_clock::time_point last_message_;
  std::int64_t rtt_ms_ = 0;
};

}  // namespace kest::livekit
