/*
 * Runs one media session on a strand: joining, keeping the signal connection, getting it back
 * after a loss, and leaving. open_connection() yields a connection with its first answer,
 * take_join() turns a join into room state and fresh media, and install() makes the connection
 * current and starts its read and ping loops. Messages come in through dispatch(), and requests go
 * out through send_on_strand(). phase_ says what may still happen and generation_ tells a loop
 * that its connection was replaced, so the loops and the reconnecting check them again after
 * waiting. finish() ends the session without a leave message, close() with one.
 */
#include "livekit/session_core.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log/log.hpp"
#include "engine/process_exit.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

namespace {

constexpr std::string_view session_core_log_target = "kest::livekit";
constexpr std::string_view client_version = "1.2.0";

// Wall-clock time, used for ping timestamps. It can jump when the clock is set, so the silence
// timeout uses the steady clock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs `on_expiry` on the strand when `after` passes before the deadline is
// destroyed.
class Deadline {
 public:
  // The callback can still run after the destructor if its completion was already queued when the
  // timer was cancelled. It must therefore own what it touches, as the callers do by capturing the
  // connection's shared pointer.
  Deadline(const Strand& strand, std::chrono::milliseconds after, std::function<void()> on_expiry)
      : timer_(strand, after), fired_(std::make_shared<bool>(false)) {
    timer_.async_wait([fired = fired_, on_expiry = std::move(on_expiry)](boost::system::error_code error) {
      // Cancelling completes the wait with an error, so a deadline that was met in time does
      // nothing.
      if (error) return;
      *fired = true;
      on_expiry();
    });
  }
  ~Deadline() { timer_.cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool fired() const { return *fired_; }

 private:
  asio::steady_timer timer_;
  // Shared with the handler, which may outlive this object and must still have somewhere to write.
  std::shared_ptr<bool> fired_;
};

// A program that ends while a session joins or resumes (its last copy let go,
// or never closed) ends it there: the connecting and the media it would make
// would run on under the program's exit.
Error ending() { return Error{Error::Kind::Closed, "the program is ending"}; }

// Drops trailing zeros: 10000 ms gives "10 s" and 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace

// The timers are built on the strand_ member, since the parameter has been moved from by then;
// their completions run on the strand.
SessionCore::SessionCore(Strand strand, SignalAddress address, std::string token, ConnectOptions options,
                         std::shared_ptr<asio::ssl::context> tls)
    : strand_(std::move(strand)),
      address_(std::move(address)),
      options_(std::move(options)),
      tls_(std::move(tls)),
      token_(std::move(token)),
      ping_timer_(strand_),
      retry_timer_(strand_) {}

// Construction takes two steps because the model needs a weak pointer to the core, which exists
// only once a shared pointer owns it. Nothing may use model_ before this returns.
std::shared_ptr<SessionCore> SessionCore::create(Strand strand, SignalAddress address, std::string token,
                                                 ConnectOptions options, std::shared_ptr<asio::ssl::context> tls) {
  engine::watch_process_exit();
  auto core = std::make_shared<SessionCore>(std::move(strand), std::move(address), std::move(token), std::move(options),
                                            std::move(tls));
  std::weak_ptr<SessionCore> weak = core;
  // The core owns the model, so the model gets a weak pointer and a copy of the event handle; a
  // strong pointer back would keep both alive for good.
  core->model_ = std::make_unique<RoomModel>(
      weak, [events = core->events_](SessionEvent event) mutable { events.push(std::move(event)); },
      core->options_.auto_subscribe);
  return core;
}

ConnectionState SessionCore::connection_state() const { return state_.load(); }

// ---- joining ----

asio::awaitable<std::expected<SessionCore::Joined, Error>> SessionCore::open_connection(bool resume) {
  // Built anew for each attempt, so that a token refreshed or replaced during the session is the
  // one sent.
  std::vector<QueryParameter> query{
      {"access_token", token_},
      {"auto_subscribe", options_.auto_subscribe ? "1" : "0"},
      {"adaptive_stream", options_.adaptive_stream ? "1" : "0"},
      {"protocol", std::to_string(protocol_version)},
      {"sdk", "cpp"},
      {"version", std::string(client_version)},
      {"os", "linux"},
  };
  // A resume names the participant SID from the last join, by which the server finds the session
  // it still holds.
  if (resume) {
    query.emplace_back("reconnect", "1");
    query.emplace_back("sid", model_->local().sid());
  }
  if (engine::process_exiting()) co_return std::unexpected(ending());
  // Closed, or the program ends, while the connection was being made.
  const auto stopped = [this]() -> std::optional<Error> {
    if (phase_ == Phase::Closed) return Error{Error::Kind::Closed, {}};
    if (engine::process_exiting()) return ending();
    return std::nullopt;
  };
  log::info(session_core_log_target, "{} {}", resume ? "resuming the session at" : "joining at", address_.log_text());

  auto socket = co_await SignalSocket::open(strand_, address_, address_.target(query), options_.timeouts.join, tls_);
  if (!socket) co_return std::unexpected(socket.error());
  auto connection = std::make_shared<SignalConnection>(strand_, std::move(*socket));
  if (auto error = stopped()) {
    connection->cut();
    co_return std::unexpected(*error);
  }
  // Published while the first answer is awaited, so that finish() and close() can cut it; signal_
  // is not set until install().
  connecting_ = connection;
  std::optional<std::expected<::livekit::SignalResponse, Error>> first;
  bool timed_out = false;
  {
    // Cutting the connection is what ends the pending next(). The result alone would look like a
    // lost connection, so the flag is read before the deadline goes out of scope.
    Deadline deadline(strand_, options_.timeouts.join, [connection] { connection->cut(); });
    first = co_await connection->next();
    timed_out = deadline.fired();
  }
  // finish() or close() may have cleared the member during the wait, so it is reset only if it
  // still holds this connection.
  if (connecting_ == connection) connecting_.reset();
  if (auto error = stopped()) {
    connection->cut();
    co_return std::unexpected(*error);
  }
  if (timed_out)
    co_return std::unexpected(
        Error{Error::Kind::Timeout,
              fmt::format("no {} answer within {}", resume ? "resume" : "join", seconds_text(options_.timeouts.join))});
  if (!*first) co_return std::unexpected(first->error());
  auto& response = **first;
  using R = ::livekit::SignalResponse;
  // The first message must be the one that answers the request: a reconnect answer for a resume, a
  // join answer otherwise. Any other message cuts the connection, and a leave is told apart as
  // Left because the callers decide by that kind whether to ask again.
  const R::MessageCase expected = resume ? R::kReconnect : R::kJoin;
  if (response.message_case() == expected) co_return Joined{connection, std::move(response)};
  connection->cut();
  if (response.message_case() == R::kLeave)
    co_return std::unexpected(
        Error{Error::Kind::Left, fmt::format("reason {}", static_cast<int>(response.leave().reason()))});
  co_return std::unexpected(Error{
      Error::Kind::Protocol, fmt::format("message {} before the join", static_cast<int>(response.message_case()))});
}

asio::awaitable<std::expected<SessionCore::Joined, Error>> SessionCore::join_with_attempts() {
  // At least one attempt is made, even with a setting of 0 or less, so `last` is filled whenever
  // the loop ends without a join.
  const int attempts = std::max(1, options_.join_attempts);
  std::optional<Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    auto joined = co_await open_connection(false);
    if (joined) co_return std::move(joined);
    last = joined.error();
    log::warn(session_core_log_target, "join attempt {} of {} failed: {}", attempt, attempts, last->display_text());
    // A refusal or a leave will not change by asking again.
    if (last->kind == Error::Kind::Refused || last->kind == Error::Kind::Left || last->kind == Error::Kind::Closed ||
        last->kind == Error::Kind::InvalidAddress)
      break;
  }
  co_return std::unexpected(*last);
}

// Brings the session up for the first time, in a fixed order: room and media, then the
// connection's loops, then the wait for the media. That wait needs the read loop, which delivers
// the server's offers, answers and candidates.
asio::awaitable<std::expected<void, Error>> SessionCore::join() {
  auto joined = co_await join_with_attempts();
  if (!joined) {
    // Set directly and without events: the caller learns of the failure from the returned error,
    // and no event stream has been handed out yet.
    phase_ = Phase::Closed;
    state_ = ConnectionState::Disconnected;
    events_.close();
    co_return std::unexpected(joined.error());
  }
  auto started = take_join(joined->first.join(), false);
  // Installed even if the media failed to start, so that the close() below has a connection on
  // which to tell the server that the user leaves.
  install(std::move(joined->connection));
  // A media timeout of 0 means that nobody waits for the peer connections, and the join counts as
  // done with the signalling alone.
  if (started && options_.timeouts.media.count() > 0)
    started = co_await media_->wait_connected(options_.timeouts.media);
  if (!started) {
    log::warn(session_core_log_target, "joining failed: {}", started.error().display_text());
    co_await close();
    co_return std::unexpected(started.error());
  }
  set_phase(Phase::Connected);
  emit(event::Connected{model_->remote_participants()});
  co_return std::expected<void, Error>{};
}

// Takes a join answer into the model and replaces the media by a new SessionMedia. It runs before
// install(), so requests made while the media starts are held when there is no current connection
// and go out once there is one.
std::expected<void, Error> SessionCore::take_join(const ::livekit::JoinResponse& join, bool rejoin) {
  model_->apply_join(join, rejoin);
  // The old media is closed before the new one is made, but kept in `former` so that its
  // publications can be carried over below.
  const auto former = std::exchange(media_, nullptr);
  if (former) former->close();
  // The core owns the media and the media owns these hooks, so they hold the core weakly; a call
  // that arrives after the core is gone does nothing.
  std::weak_ptr<SessionCore> weak = shared_from_this();
  media_ = std::make_shared<SessionMedia>(strand_, *model_,
                                          SessionMedia::Hooks{.send =
                                                                  [weak](::livekit::SignalRequest request) {
                                                                    if (auto self = weak.lock())
                                                                      self->send_on_strand(std::move(request));
                                                                  },
                                                              .emit =
                                                                  [weak](SessionEvent event) {
                                                                    if (auto self = weak.lock())
                                                                      self->emit(std::move(event));
                                                                  },
                                                              .lost =
                                                                  [weak](bool resumable) {
                                                                    // Spawned as a coroutine of its own, because the
                                                                    // media reports the loss from a plain call that
                                                                    // cannot await the reconnecting.
                                                                    if (auto self = weak.lock())
                                                                      asio::co_spawn(self->strand_,
                                                                                     reconnect(self, resumable),
                                                                                     asio::detached);
                                                                  }},
                                          options_.timeouts.publish);
  // Negative values from the server count as 0, which switches that part of the ping loop off.
  ping_interval_ = std::chrono::seconds(std::max(0, join.ping_interval()));
  ping_timeout_ = std::chrono::seconds(std::max(0, join.ping_timeout()));
  log::info(session_core_log_target, "joined room {} as {} ({})", model_->room_name(), model_->local().identity(),
            model_->local().sid());
  auto started = media_->start(join);
  // A full rejoin keeps the user's publications: their tracks go out again
  // once the new connection is in place (requests wait for it).
  if (started && former) media_->republish(*former);
  return started;
}

// Makes a connection current. signal_ is set and the generation moved on before the loops are
// spawned, since they take the connection from signal_ and stop as soon as their number is no
// longer the current one.
void SessionCore::install(std::shared_ptr<SignalConnection> connection) {
  signal_ = std::move(connection);
  end_loops();
  // Counted from now: after 30 s without a network, the old time would make a 15 s timeout cut the
  // new connection at once.
  last_message_ = std::chrono::steady_clock::now();
  auto self = shared_from_this();
  asio::co_spawn(strand_, read_loop(self, generation_), asio::detached);
  asio::co_spawn(strand_, ping_loop(self, generation_), asio::detached);
  // Requests held while there was no connection go out oldest first, ahead of later ones, which
  // now find signal_ set.
  while (!held_.empty()) {
    signal_->send(held_.front());
    held_.pop_front();
  }
}

// Stops both loops without waiting for them: the ping loop is woken by the cancelled timer, the
// read loop by its next message or the end of its connection, and each then sees a generation that
// is not its own.
void SessionCore::end_loops() {
  ++generation_;
  ping_timer_.cancel();
}

// Called before the event that reports the change goes out, so that a
// listener reading the state on that event sees the new one.
void SessionCore::set_phase(Phase phase) {
  phase_ = phase;
  const ConnectionState state = phase == Phase::Connected ? ConnectionState::Connected
                                : phase == Phase::Closed  ? ConnectionState::Disconnected
                                                          : ConnectionState::Reconnecting;
  // The event goes out only on a real change. close() sets phase_ early but leaves state_ alone,
  // so its later call here still reports Disconnected.
  if (state_.exchange(state) != state) emit(event::ConnectionStateChanged{state});
}

// May be called from any thread. Posting brings the request to the strand, where signal_, held_
// and phase_ are used, and the captured pointer keeps the core alive until then.
void SessionCore::send_request(::livekit::SignalRequest request) {
  asio::post(strand_, [self = shared_from_this(), request = std::move(request)]() mutable {
    self->send_on_strand(std::move(request));
  });
}

void SessionCore::send_on_strand(::livekit::SignalRequest request) {
  if (phase_ == Phase::Closed) return;
  // While reconnecting, what the media says goes out on a connection that
  // is being resumed or rejoined (its answers and candidates bring the
  // media back); there is none between attempts.
  if (signal_)
    signal_->send(request);
  else
    held_.push_back(std::move(request));
}

void SessionCore::set_local_muted(const std::string& sid, bool muted) {
  asio::post(strand_, [self = shared_from_this(), sid, muted] {
    // Tested when the posted work runs and not when it was asked for, since the media may have
    // been replaced or released in between.
    if (self->media_ && self->phase_ != Phase::Closed) self->media_->set_muted(sid, muted);
  });
}

// Works on the strand and holds its arguments by reference, so the caller must keep the track and
// the options alive until the result is there. After the session has ended it gives Closed at
// once.
asio::awaitable<std::expected<LocalTrackPublication, Error>> SessionCore::publish_track(
    const LocalTrack& track, const TrackPublishOptions& options) {
  if (phase_ == Phase::Closed || !media_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  auto published = co_await media_->publish(track, options);
  co_return published;
}

asio::awaitable<std::expected<LocalTrackPublication, Error>> SessionCore::unpublish_track(std::string sid) {
  if (phase_ == Phase::Closed || !media_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  auto unpublished = co_await media_->unpublish(std::move(sid));
  co_return unpublished;
}

asio::awaitable<std::expected<void, Error>> SessionCore::publish_data(const DataPacketOut& packet) {
  if (phase_ == Phase::Closed || !media_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  auto sent = co_await media_->publish_data(packet);
  co_return sent;
}

// ---- the connection's loops ----

asio::awaitable<void> SessionCore::read_loop(std::shared_ptr<SessionCore> self, std::uint64_t generation) {
  // A copy of its own, so that the connection being read outlives a reset of signal_ during the
  // wait.
  const auto connection = self->signal_;
  for (;;) {
    auto response = co_await connection->next();
    // Checked before the result is looked at: a connection that was dropped on purpose also ends
    // with an error, which must not start another reconnect.
    if (generation != self->generation_) co_return;
    if (!response) {
      log::warn(session_core_log_target, "signal connection lost: {}", response.error().detail);
      // Tries a resume first, as the server may still hold the session. Outside the Connected
      // phase this returns at once, and the join or the attempt under way deals with the loss.
      co_await reconnect(self, true);
      co_return;
    }
    self->last_message_ = std::chrono::steady_clock::now();
    self->dispatch(*response);
    // The message itself may have ended the session, as a leave does through finish().
    if (generation != self->generation_) co_return;
  }
}

// Sends pings at the server's interval and watches for silence. Either part may be off (0); with
// both off there is nothing to do. While the generation matches, signal_ is the connection this
// loop was started for, since the functions that clear it call end_loops() first.
asio::awaitable<void> SessionCore::ping_loop(std::shared_ptr<SessionCore> self, std::uint64_t generation) {
  const auto interval = self->ping_interval_;
  const auto timeout = self->ping_timeout_;
  if (interval.count() == 0 && timeout.count() == 0) co_return;
  auto& timer = self->ping_timer_;
  auto next_ping = std::chrono::steady_clock::now() + interval;
  for (;;) {
    // The session may have moved on before this loop first ran.
    if (generation != self->generation_) co_return;
    const auto now = std::chrono::steady_clock::now();
    // Any message counts as a sign of life, not just an answer to a ping, because the read loop
    // sets last_message_ for each one.
    if (timeout.count() > 0 && now - self->last_message_ >= timeout) {
      log::warn(session_core_log_target, "no message from the media server for {} s", timeout.count());
      self->signal_->cut();  // the read loop sees the end and reconnects
      co_return;
    }
    if (interval.count() > 0 && now >= next_ping) {
      ::livekit::SignalRequest request;
      request.mutable_ping_req()->set_timestamp(now_ms());
      request.mutable_ping_req()->set_rtt(self->rtt_ms_);
      self->signal_->send(request);
      next_ping = now + interval;
    }
    // Sleeps until whichever comes first. With the last message at 10 s, a timeout of 15 s and a
    // ping due at 12 s it wakes at 12; messages read meanwhile move the 25 s limit on when it is
    // worked out again.
    auto wake = timeout.count() > 0 ? self->last_message_ + timeout : next_ping;
    if (interval.count() > 0) wake = std::min(wake, next_ping);
    timer.expires_at(wake);
    // The error comes back as a value, so a cancelled timer does not throw; the check at the top
    // of the loop tells whether to go on.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// ---- the server's messages ----

void SessionCore::dispatch(::livekit::SignalResponse& response) {
  using R = ::livekit::SignalResponse;
  // Runs between two reads, so messages take effect in the order they came. The response is not
  // const because offers and answers are moved out of it.
  switch (response.message_case()) {
    case R::kUpdate:
      model_->apply_update(response.update());
      // After the model has the new participants and publications, since tracks are matched
      // against them.
      if (media_) media_->match_tracks();
      return;
    case R::kOffer:
      if (media_) media_->take_offer(std::move(*response.mutable_offer()));
      return;
    case R::kAnswer:
      if (media_) media_->take_answer(std::move(*response.mutable_answer()));
      return;
    case R::kTrickle:
      if (media_) media_->take_trickle(response.trickle());
      return;
    case R::kTrackPublished:
      if (media_) media_->take_track_published(response.track_published());
      return;
    case R::kRoomUpdate:
      return model_->apply_room(response.room_update().room());
    case R::kSpeakersChanged:
      return model_->apply_speakers(response.speakers_changed());
    case R::kConnectionQuality:
      return model_->apply_quality(response.connection_quality());
    case R::kMute:
      if (media_) media_->take_server_mute(response.mute());
      return;
    case R::kLeave:
      return take_leave(response.leave());
    case R::kRoomMoved:
      return take_move(response.room_moved());
    case R::kRefreshToken:
      // Used for the next connection that is opened; the current one stays as it is.
      token_ = response.refresh_token();
      log::debug(session_core_log_target, "access token refreshed");
      return;
    case R::kTrackUnpublished:
      if (media_) media_->take_track_unpublished(response.track_unpublished().track_sid());
      return;
    case R::kSubscribedQualityUpdate:
      // With dynacast off the server's wishes are passed over, and the senders keep the qualities
      // they have.
      if (media_ && options_.dynacast) media_->take_subscribed_quality(response.subscribed_quality_update());
      return;
    case R::kTrackSubscribed:
      return emit(event::LocalTrackSubscribed{response.track_subscribed().track_sid()});
    case R::kSubscriptionResponse: {
      const auto& failure = response.subscription_response();
      // The message names just the track, so its owner is looked up among the participants; a SID
      // that nobody has gives no event.
      for (const auto& participant : model_->remote_participants())
        if (participant.track_publication(failure.track_sid()))
          emit(event::TrackSubscriptionFailed{participant, failure.track_sid(),
                                              ::livekit::SubscriptionError_Name(failure.err())});
      return;
    }
    case R::kPong:
      // The server returns the ping's own timestamp: sent at 1000 and back at 1045 gives 45 ms. A
      // clock set back meanwhile would give a negative time, hence the floor of 0. The next ping
      // carries the value.
      rtt_ms_ = std::max<std::int64_t>(0, now_ms() - response.pong());
      return;
    case R::kPongResp:
      rtt_ms_ = std::max<std::int64_t>(0, now_ms() - response.pong_resp().last_ping_timestamp());
      return;
    case R::kRequestResponse:
      if (response.request_response().reason() != ::livekit::RequestResponse::OK)
        log::warn(session_core_log_target, "the media server refused request {}: {}",
                  response.request_response().request_id(),
                  ::livekit::RequestResponse::Reason_Name(response.request_response().reason()));
      // Passed on for refusals and successes alike, while only refusals are logged.
      if (media_) media_->take_request_response(response.request_response());
      return;
    default:
      log::debug(session_core_log_target, "signal message {} ignored", static_cast<int>(response.message_case()));
      return;
  }
}

void SessionCore::take_leave(const ::livekit::LeaveRequest& leave) {
  log::info(session_core_log_target, "the media server asks to leave: reason {}, action {}",
            static_cast<int>(leave.reason()), static_cast<int>(leave.action()));
  using Action = ::livekit::LeaveRequest;
  // RESUME tries to resume first, while RECONNECT, or a DISCONNECT that allows coming back, goes
  // straight to a fresh join. Otherwise the session ends with the server's reason.
  if (leave.action() == Action::RESUME || leave.action() == Action::RECONNECT ||
      (leave.action() == Action::DISCONNECT && leave.can_reconnect())) {
    asio::co_spawn(strand_, reconnect(shared_from_this(), leave.action() == Action::RESUME), asio::detached);
    return;
  }
  finish(leave.reason());
}

void SessionCore::take_move(const ::livekit::RoomMovedResponse& moved) {
  // The new room is taken as a rejoin's answer is: the others of the old
  // room leave, those of the new one arrive, the user's record is the new
  // one. Its token is the one to reconnect with.
  ::livekit::JoinResponse join;
  *join.mutable_room() = moved.room();
  *join.mutable_participant() = moved.participant();
  *join.mutable_other_participants() = moved.other_participants();
  // Unlike take_join(), this leaves the media and the signal connection in place; only the model
  // changes rooms.
  model_->apply_join(join, true);
  // An empty token leaves the present one in use.
  if (!moved.token().empty()) token_ = moved.token();
  if (media_) media_->match_tracks();
  log::info(session_core_log_target, "moved to room {} as {}", model_->room_name(), model_->local().sid());
}

// ---- reconnecting and ending ----

asio::awaitable<void> SessionCore::reconnect(std::shared_ptr<SessionCore> self, bool resume_first) {
  // The guard against doubling: the read loop, the media and a leave may all report the same loss,
  // and the first one moves the phase on before it waits. It also leaves a first join to its own
  // error handling.
  if (self->phase_ != Phase::Connected) co_return;
  // Comes first, so that the loops of the lost connection are out of date before anything is
  // awaited.
  self->drop_signal();
  self->set_phase(Phase::Reconnecting);
  self->emit(event::Reconnecting{});

  const auto& delays = self->options_.reconnect_delays;
  bool resume = resume_first;
  // One attempt per delay, with the wait before it. If a resume at 0 ms is answered with a leave,
  // the second attempt, 300 ms later, is a fresh join. An empty list goes straight to finish().
  for (std::size_t attempt = 0; attempt < delays.size(); ++attempt) {
    if (delays[attempt].count() > 0) {
      self->retry_timer_.expires_after(delays[attempt]);
      co_await self->retry_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // finish() and close() cancel the timer, so the wait may have ended early because the session
    // is over.
    if (self->phase_ == Phase::Closed) co_return;
    if (engine::process_exiting()) break;
    // Awaited in statements of their own: g++ 12 frees the result of a
    // co_await inside a conditional expression twice.
    std::expected<void, Error> done;
    if (resume)
      done = co_await self->resume_once();
    else
      done = co_await self->rejoin_once();
    if (self->phase_ == Phase::Closed) co_return;
    if (done) {
      log::info(session_core_log_target, "session {} at attempt {}", resume ? "resumed" : "joined afresh", attempt + 1);
      self->set_phase(Phase::Connected);
      self->emit(event::Reconnected{});
      co_return;
    }
    const Error& error = done.error();
    log::warn(session_core_log_target, "{} attempt {} of {} failed: {}", resume ? "resume" : "rejoin", attempt + 1,
              delays.size(), error.display_text());
    if (resume) {
      // While the server is out of reach, the session it holds may still be
      // resumed; once it no longer takes the session back, or the media did
      // not come back with it, the next attempts join afresh.
      if (error.kind != Error::Kind::Unreachable && error.kind != Error::Kind::Timeout) resume = false;
      continue;
    }
    // A refused token, an address that is no media server's, or a server
    // that ends the session on a join will not change by asking again.
    if (error.kind == Error::Kind::Refused || error.kind == Error::Kind::InvalidAddress ||
        error.kind == Error::Kind::Left || error.kind == Error::Kind::Closed)
      break;
  }
  // Reached when the delays are used up, when asking again is pointless, or when the program is
  // ending.
  self->finish(disconnect_reason::signal_close);
}

// Puts a new signal connection under the existing media. The connection is installed before the
// media is restored, because restoring needs the messages its read loop delivers.
asio::awaitable<std::expected<void, Error>> SessionCore::resume_once() {
  // Keeps the core alive across the waits below.
  auto self = shared_from_this();
  auto resumed = co_await open_connection(true);
  if (!resumed) co_return std::unexpected(resumed.error());
  install(std::move(resumed->connection));
  if (!media_ || options_.timeouts.media.count() == 0) co_return std::expected<void, Error>{};
  // The server restarts the subscriber's ICE; the publisher's is ours to
  // restart. Both must be connected again, or nothing is received or sent.
  auto restored = co_await media_->restore(options_.timeouts.media);
  if (phase_ == Phase::Closed) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  // Signalling without media counts as a failed attempt, so the connection goes and the next
  // attempt starts with none.
  if (!restored) drop_signal();
  co_return restored;
}

// Joins as a new participant session: the model reports what differs, new media replaces the old,
// and take_join() puts the user's tracks out again.
asio::awaitable<std::expected<void, Error>> SessionCore::rejoin_once() {
  auto self = shared_from_this();
  auto joined = co_await open_connection(false);
  if (!joined) co_return std::unexpected(joined.error());
  auto started = take_join(joined->first.join(), true);
  install(std::move(joined->connection));
  if (started && options_.timeouts.media.count() > 0)
    started = co_await media_->wait_connected(options_.timeouts.media);
  // A close during the wait takes precedence over the media's result, so that reconnect() does not
  // go on with an ended session.
  if (phase_ == Phase::Closed) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  if (!started) drop_signal();
  co_return started;
}

// The loops are ended before the cut, so that the read loop takes the end of its connection as
// intended and not as a new loss.
void SessionCore::drop_signal() {
  end_loops();
  if (signal_) signal_->cut();
  signal_.reset();
}

// Ends the session without awaiting anything, so plain calls such as dispatch() can use it. The
// media is closed but stays in media_ until close() releases it. A second call does nothing.
void SessionCore::finish(int reason) {
  if (phase_ == Phase::Closed) return;
  end_loops();
  // Wakes a reconnect() that is waiting between attempts; it then sees the Closed phase and
  // returns.
  retry_timer_.cancel();
  if (signal_) signal_->cut();
  if (connecting_) connecting_->cut();
  signal_.reset();
  connecting_.reset();
  if (media_) media_->close();
  log::info(session_core_log_target, "session ended: reason {}", reason);
  emit(event::Disconnected{reason});
  set_phase(Phase::Closed);
  events_.close();
}

asio::awaitable<void> SessionCore::release_media() {
  if (!media_) co_return;
  media_->close();
  // The exchanged pointer is a temporary that goes at the end of this statement, so the core's own
  // reference does not count in the polling below.
  const auto lifetimes = std::exchange(media_, nullptr)->lifetimes();
  const auto held = [&] {
    return std::ranges::any_of(lifetimes, [](const auto& lifetime) { return !lifetime.expired(); });
  };
  // What still holds them are tasks the close woke; they end at once.
  asio::steady_timer timer(strand_);
  const auto deadline = std::chrono::steady_clock::now() + options_.timeouts.close;
  // Looks every 5 ms for at most the close timeout, so media that is still held delays the leaving
  // but cannot block it.
  while (held() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (held())
    log::warn(session_core_log_target, "the media connections were still in use {} after leaving",
              seconds_text(options_.timeouts.close));
}

asio::awaitable<void> SessionCore::close() {
  // Keeps the core alive to the end, even if the caller lets its last reference go during the
  // waits.
  auto self = shared_from_this();
  if (phase_ == Phase::Closed) {
    // Ended by the server: what is left of the media goes now.
    co_await release_media();
    co_return;
  }
  end_loops();
  retry_timer_.cancel();
  // Taken out of the member so that no other request follows the leave on this connection.
  const auto connection = std::exchange(signal_, nullptr);
  if (connecting_) connecting_->cut();
  connecting_.reset();
  // Set before the first wait, so that whatever runs on the strand meanwhile, such as an attempt
  // to reconnect or a second close(), finds the session closed.
  phase_ = Phase::Closed;
  if (connection) {
    ::livekit::SignalRequest request;
    request.mutable_leave()->set_reason(::livekit::CLIENT_INITIATED);
    request.mutable_leave()->set_action(::livekit::LeaveRequest::DISCONNECT);
    // Sent on the connection itself, because send_on_strand() drops requests once the phase is
    // Closed.
    connection->send(request);
    // A server that does not complete the closing handshake is cut off after the timeout, 2 s by
    // default.
    Deadline deadline(strand_, options_.timeouts.close, [connection] { connection->cut(); });
    co_await connection->close();
  }
  co_await release_media();
  log::info(session_core_log_target, "session left");
  emit(event::Disconnected{disconnect_reason::client_initiated});
  set_phase(Phase::Closed);
  events_.close();
}

}  // namespace kest::livekit
