/*
 * Runs a session's media over two peer connections: the publisher, whose offers are made here, and
 * the subscriber, whose offers come from the server. After start() has built both, requests leave
 * through hooks_.send and the server's replies come back through the take_ methods, which fill the
 * Pending that a suspended coroutine waits on. Publisher changes pass through numbered negotiation
 * rounds that run one at a time. A remote track is held until the model knows its publication, and
 * is then announced as an event. close() sets closed_ and wakes the waiting coroutines, which
 * check that flag after their waits.
 */
#include "livekit/session_media.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log/log.hpp"
#include "livekit/media_factory.hpp"
#include "livekit/participant_state.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

namespace {

constexpr std::string_view session_media_log_target = "kest::livekit::media";

// An ICE server of the join may list several URLs; they stay together in one entry because they
// share its username and credential.
rtc::RtcConfiguration configuration_of(const ::livekit::JoinResponse& join) {
  rtc::RtcConfiguration configuration;
  for (const auto& server : join.ice_servers())
    configuration.ice_servers.push_back({.urls = {server.urls().begin(), server.urls().end()},
                                         .username = server.username(),
                                         .password = server.credential()});
  return configuration;
}

// The track SID of a remote track's stream id "<participant SID>|<track SID>".
std::optional<std::string> sid_of_stream(const std::vector<rtc::MediaStream>& streams) {
  // With a stream id of "PA_1|TR_2" the bar is at 4 and the result is "TR_2". An id without a bar,
  // or with nothing after it as in "PA_1|", is passed over and the next stream is tried.
  for (const auto& stream : streams) {
    const std::string id = stream.id();
    const auto bar = id.find('|');
    if (bar != std::string::npos && bar + 1 < id.size()) return id.substr(bar + 1);
  }
  return std::nullopt;
}

// Audio and video tracks hand out engine tracks of different types; both are turned into the
// common one that transceivers and senders take.
rtc::MediaStreamTrack engine_track(const LocalTrack& track) {
  return std::visit([](const auto& t) { return rtc::MediaStreamTrack(t.rtc_track()); }, track);
}

}  // namespace

// The timer doubles as the wake-up signal: resolve() stores a value and cancels it, close()
// cancels it without a value. An empty result therefore means either that the time ran out or that
// the media was closed, and callers tell the two apart by closed_.
template <class T>
asio::awaitable<std::optional<T>> SessionMedia::wait(std::shared_ptr<Pending<T>> pending,
                                                     std::chrono::milliseconds within) {
  // The value may have arrived before the wait began. Its cancel found no wait to end then, so
  // arming the timer now would sit out the full time for nothing.
  if (!pending->value) {
    pending->timer.expires_after(within);
    // A cancelled wait completes with an error code; as_tuple returns it as a value instead of
    // throwing, so a cancel is an ordinary way to wake up.
    co_await pending->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(pending->value);
}

// The first value wins and later ones are dropped. Cancelling the timer queues the waiter's
// resumption and does not run it inside this call, so callers can resolve a whole list of waiters
// in a loop.
template <class T>
void SessionMedia::resolve(const std::shared_ptr<Pending<T>>& pending, T value) {
  if (pending->value) return;
  pending->value.emplace(std::move(value));
  pending->timer.cancel();
}

// The model is kept by reference, so it has to outlive this object and the coroutines that hold
// it.
SessionMedia::SessionMedia(Strand strand, RoomModel& model, Hooks hooks, std::chrono::milliseconds publish_timeout)
    : strand_(std::move(strand)), model_(model), hooks_(std::move(hooks)), publish_timeout_(publish_timeout) {}

// ---- connections ----

std::expected<void, Error> SessionMedia::start(const ::livekit::JoinResponse& join) {
  if (!factory_) factory_ = media_factory();
  const auto configuration = configuration_of(join);
  // Remembers which connection decides that the media is up: wait_connected() looks at this one
  // alone, while restore() wants both.
  primary_ = join.subscriber_primary() ? PeerRole::Subscriber : PeerRole::Publisher;
  std::vector<std::string> allowed;
  for (const auto& codec : join.enabled_publish_codecs()) allowed.push_back(codec.mime());
  codecs_ = CodecPolicy(std::move(allowed));
  // The callbacks below end up inside transports and channels that this object owns. A shared
  // handle in them would be a cycle that keeps the media alive for good, so they hold a weak one
  // and do nothing once it has expired.
  std::weak_ptr<SessionMedia> weak = shared_from_this();
  const auto on_state = [weak](PeerRole role) {
    return [weak, role](rtc::PeerConnectionState state) {
      auto self = weak.lock();
      if (!self) return;
      // A change on either connection wakes these waiters, whatever the new state; restore() then
      // looks at both states itself. The list is emptied first, so a waiter that registers
      // afterwards waits for the next change.
      for (auto& waiter : std::exchange(self->state_waiters_, {})) resolve(waiter, true);
      if (state == rtc::PeerConnectionState::Failed) {
        log::warn(session_media_log_target, "the {} connection failed",
                  role == PeerRole::Publisher ? "publisher" : "subscriber");
        self->hooks_.lost(true);
      }
      if (role != self->primary_) return;
      // Passing states such as Connecting decide nothing, so those who wait for the primary
      // connection go on waiting until it is up or has failed.
      if (state != rtc::PeerConnectionState::Connected && state != rtc::PeerConnectionState::Failed) return;
      for (auto& waiter : std::exchange(self->connected_waiters_, {}))
        resolve(waiter, state == rtc::PeerConnectionState::Connected);
    };
  };
  const auto send_candidate = [weak](::livekit::TrickleRequest trickle) {
    if (auto self = weak.lock()) {
      ::livekit::SignalRequest request;
      *request.mutable_trickle() = std::move(trickle);
      self->hooks_.send(std::move(request));
    }
  };
  auto publisher = PeerTransport::create(strand_, *factory_, configuration, PeerRole::Publisher,
                                         {.candidate = send_candidate, .state = on_state(PeerRole::Publisher)});
  if (!publisher) return std::unexpected(publisher.error());
  auto subscriber = PeerTransport::create(strand_, *factory_, configuration, PeerRole::Subscriber,
                                          {.candidate = send_candidate,
                                           .state = on_state(PeerRole::Subscriber),
                                           .track =
                                               [weak](rtc::TrackEvent event) {
                                                 if (auto self = weak.lock()) self->take_remote_track(event);
                                               },
                                           .data_channel =
                                               [weak](rtc::DataChannel channel) {
                                                 if (auto self = weak.lock()) self->receive_channel(channel);
                                               }});
  if (!subscriber) return std::unexpected(subscriber.error());
  // The members are set once both transports exist, so a failure to make the second does not leave
  // a publisher installed without its subscriber.
  publisher_ = std::move(*publisher);
  subscriber_ = std::move(*subscriber);

  // The channels are made before the first negotiation so that its offer already has a data
  // section. The lossy one gives up order and resends nothing, so a lost packet does not hold up
  // those after it.
  auto reliable = publisher_->connection().create_data_channel("_reliable", {.ordered = true});
  auto lossy = publisher_->connection().create_data_channel("_lossy", {.ordered = false, .max_retransmits = 0});
  if (!reliable || !lossy) return std::unexpected(Error{Error::Kind::Media, "the data channels could not be made"});
  for (auto* channel : {&*reliable, &*lossy})
    channel->on_state_change([weak](rtc::DataChannelState state) {
      if (state != rtc::DataChannelState::Open) return;
      // The waiters belong to the strand, so the news is posted there. The posted part locks the
      // weak handle again, as the media may be gone by the time it runs.
      if (auto self = weak.lock())
        asio::post(self->strand_, [weak] {
          if (auto self = weak.lock())
            for (auto& waiter : std::exchange(self->open_waiters_, {})) resolve(waiter, true);
        });
    });
  reliable_ = std::move(*reliable);
  lossy_ = std::move(*lossy);
  // Only starts the first round; it does not wait for the answer. Callers learn that the
  // connection is up through wait_connected().
  negotiate();
  return {};
}

// Returns at once when the primary connection is already up, since no further state change would
// come to wake a waiter.
asio::awaitable<std::expected<void, Error>> SessionMedia::wait_connected(std::chrono::milliseconds within) {
  auto self = shared_from_this();
  const auto& primary = primary_ == PeerRole::Subscriber ? subscriber_ : publisher_;
  if (primary && primary->state() == rtc::PeerConnectionState::Connected) co_return std::expected<void, Error>{};
  auto pending = std::make_shared<Pending<bool>>(strand_);
  connected_waiters_.push_back(pending);
  const auto connected = co_await wait(pending, within);
  // The outer optional says whether there was an outcome, the inner bool which one. An inner false
  // means a failed connection or an offer that could not be answered; an empty optional gives the
  // error about time.
  if (connected && *connected) co_return std::expected<void, Error>{};
  co_return std::unexpected(Error{
      Error::Kind::Media, connected ? "the media connection failed" : "the media connection did not come up in time"});
}

asio::awaitable<std::expected<void, Error>> SessionMedia::restore(std::chrono::milliseconds within) {
  auto self = shared_from_this();
  // Fixed before the negotiation, so the time that takes counts too: with 10 s allowed and 4 s
  // spent negotiating, 6 s are left for the connections to come up.
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Taken up by the next round that makes an offer. A round already past its offer is not
  // affected, which is why negotiated() below asks for a new one.
  restart_ice_ = true;
  // An engine that cannot restart ICE keeps the publisher's pair, which
  // serves as long as the connection stays up.
  if (auto restarted = co_await negotiated(); !restarted)
    log::warn(session_media_log_target, "the publisher's ICE was not restarted: {}", restarted.error().display_text());
  const auto connected = [](const std::shared_ptr<PeerTransport>& transport) {
    return transport && transport->state() == rtc::PeerConnectionState::Connected;
  };
  // A wake-up says only that something changed, so the states are read afresh and the wait is
  // renewed with whatever time remains.
  while (!closed_ && !(connected(publisher_) && connected(subscriber_))) {
    // Set by answer_offers(), which also wakes this loop, so the failure is reported at once and
    // not at the deadline.
    if (unanswered_) co_return std::unexpected(Error{Error::Kind::Media, "the server's offer could not be answered"});
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      co_return std::unexpected(Error{Error::Kind::Media, "the media connections did not come back in time"});
    auto pending = std::make_shared<Pending<bool>>(strand_);
    state_waiters_.push_back(pending);
    co_await wait(pending, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
  if (closed_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  co_return std::expected<void, Error>{};
}

// Ends the channels, connections and waits, and a second call returns at once. Remote tracks are
// taken from their publications without a TrackUnsubscribed event.
void SessionMedia::close() {
  if (closed_) return;
  // Set before anything is woken or closed, because the coroutines resumed by the cancels below
  // decide by this flag how to end.
  closed_ = true;
  // The callbacks are taken off before the channel closes, so that the closing itself is not
  // reported back into an object being shut down.
  for (auto* channel : {&reliable_, &lossy_})
    if (*channel) {
      (*channel)->on_state_change({});
      (*channel)->close();
    }
  for (auto& channel : received_channels_) {
    channel.on_message({});
    channel.close();
  }
  received_channels_.clear();
  // The transports are closed but the pointers stay set: a coroutine suspended in an offer or an
  // answer still goes through them when it resumes.
  if (publisher_) publisher_->close();
  if (subscriber_) subscriber_->close();
  // Cancelled without a value, so the waits return empty. The lists are swapped out first, which
  // leaves the members empty for the waiters that resume later.
  for (auto& waiter : std::exchange(connected_waiters_, {})) waiter->timer.cancel();
  for (auto& waiter : std::exchange(state_waiters_, {})) waiter->timer.cancel();
  for (auto& waiter : std::exchange(open_waiters_, {})) waiter->timer.cancel();
  for (auto& [cid, waiter] : std::exchange(publishing_, {})) waiter->timer.cancel();
  for (auto& [round, waiter] : std::exchange(negotiation_waiters_, {})) waiter->timer.cancel();
  // The pointer is left for run_negotiation() to reset once its wait has returned.
  if (answer_) answer_->timer.cancel();
  unmatched_.clear();
  for (auto& [sid, subscribed] : std::exchange(subscribed_, {})) {
    std::lock_guard lock(subscribed.publication.state()->lock);
    subscribed.publication.state()->remote_track.reset();
  }
}

// Weak handles let the caller see when this object and both connections are really gone without
// keeping them alive. A transport that was not made yields a handle that has already expired.
std::vector<std::weak_ptr<const void>> SessionMedia::lifetimes() const {
  return {weak_from_this(), publisher_, subscriber_};
}

// ---- negotiation ----

void SessionMedia::take_offer(::livekit::SessionDescription offer) {
  // Offers are queued and answered by a single coroutine, so the answers leave in the order the
  // offers came, even though answering one suspends.
  if (closed_ || !subscriber_) return;
  offers_.push_back(std::move(offer));
  if (answering_) return;
  // Set here and not inside the coroutine, so that a second offer arriving before the coroutine
  // has begun to run does not start another one.
  answering_ = true;
  asio::co_spawn(strand_, answer_offers(shared_from_this()), asio::detached);
}

asio::awaitable<void> SessionMedia::answer_offers(std::shared_ptr<SessionMedia> self) {
  while (!self->offers_.empty() && !self->closed_) {
    auto offer = std::move(self->offers_.front());
    self->offers_.pop_front();
    // A copy, because answering the offer changes the subscriber's own map; drop_unsubscribed()
    // needs the state from before to see what went away.
    const auto before = self->subscriber_->offered_tracks();
    auto answer = co_await self->subscriber_->answer(std::move(offer));
    if (self->closed_) break;
    if (!answer) {
      // The engine answers what it can and refuses the sections it cannot
      // take; an offer it cannot answer at all leaves the server waiting and
      // the subscriber without media, so the session joins afresh.
      log::warn(session_media_log_target, "subscriber offer not answered, joining afresh: {}",
                answer.error().display_text());
      // Both kinds of waiters are released: restore() wakes and finds this flag, and
      // wait_connected() gets false, which it reports as a failed connection. Without that they
      // would sit out their time.
      self->unanswered_ = true;
      for (auto& waiter : std::exchange(self->state_waiters_, {})) resolve(waiter, true);
      for (auto& waiter : std::exchange(self->connected_waiters_, {})) resolve(waiter, false);
      self->hooks_.lost(false);
      break;
    }
    ::livekit::SignalRequest request;
    *request.mutable_answer() = std::move(*answer);
    self->hooks_.send(std::move(request));
    self->drop_unsubscribed(before);
  }
  self->answering_ = false;
}

// An answer with no offer outstanding is ignored, and so is a second one to the same offer, as
// resolve() keeps the first.
void SessionMedia::take_answer(::livekit::SessionDescription answer) {
  if (answer_) resolve(answer_, std::move(answer));
}

void SessionMedia::take_trickle(const ::livekit::TrickleRequest& trickle) {
  // Any target other than the subscriber counts as the publisher. Candidates that come before the
  // connections exist are dropped.
  const auto& transport = trickle.target() == ::livekit::SUBSCRIBER ? subscriber_ : publisher_;
  if (transport) transport->add_remote_candidate(trickle.candidateinit());
}

// Rounds do not overlap. Requests made during a round are merged into one further round: three
// calls while round 4 runs lead to a single round 5, whose offer covers all three changes.
void SessionMedia::negotiate() {
  if (closed_ || !publisher_) return;
  if (negotiating_) {
    negotiate_again_ = true;
    return;
  }
  negotiating_ = true;
  asio::co_spawn(strand_, run_negotiation(), asio::detached);
}

asio::awaitable<void> SessionMedia::run_negotiation() {
  auto self = shared_from_this();
  do {
    negotiate_again_ = false;
    // Counted before the offer is made. A change from here on may miss that offer, and
    // negotiated() uses this count to wait for the round after it.
    ++rounds_started_;
    std::expected<void, Error> result;
    // The exchange uses up the request, so a later round does not restart ICE again unless
    // restore() asks anew.
    auto offer = co_await publisher_->offer(std::exchange(restart_ice_, false));
    // Leaving early skips the waiters below; close() has already cancelled their timers.
    if (closed_) break;
    if (!offer) {
      result = std::unexpected(offer.error());
    } else {
      answer_ = std::make_shared<Pending<::livekit::SessionDescription>>(strand_);
      ::livekit::SignalRequest request;
      *request.mutable_offer() = std::move(*offer);
      hooks_.send(std::move(request));
      auto answer = co_await wait(answer_, publish_timeout_);
      answer_.reset();
      if (closed_) break;
      if (!answer)
        result = std::unexpected(Error{Error::Kind::Timeout, "no answer to the publisher's offer"});
      else
        result = co_await publisher_->take_answer(std::move(*answer));
    }
    if (!result) log::warn(session_media_log_target, "publisher negotiation failed: {}", result.error().display_text());
    ++rounds_done_;
    last_round_ = result;
    // Waiters for a later round are put back. If round 3 has just ended, one for round 3 gets its
    // result, while one registered for round 4 during it stays; its negotiate() call set
    // negotiate_again_, so round 4 follows. A failed round is reported to its own waiters and does
    // not stop the next.
    auto waiters = std::move(negotiation_waiters_);
    negotiation_waiters_.clear();
    for (auto& [round, waiter] : waiters) {
      if (round <= rounds_done_)
        resolve(waiter, last_round_);
      else
        negotiation_waiters_.emplace_back(round, waiter);
    }
  } while (negotiate_again_ && !closed_);
  negotiating_ = false;
}

// Asks for a round that surely includes the changes the caller has just made, and returns that
// round's result. Make the changes to the publisher first, then call this.
asio::awaitable<std::expected<void, Error>> SessionMedia::negotiated() {
  auto self = shared_from_this();
  if (closed_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  // When idle after round 3 this is 4, the round about to start. While round 4 runs it is 5,
  // because the offer of round 4 may already have been made without the caller's change.
  const std::uint64_t round = rounds_started_ + 1;
  auto pending = std::make_shared<Pending<std::expected<void, Error>>>(strand_);
  negotiation_waiters_.emplace_back(round, pending);
  negotiate();
  // Twice the timeout, because the caller may first have to sit through the running round's wait
  // for an answer and then through that of its own round.
  auto result = co_await wait(pending, publish_timeout_ * 2);
  if (!result) co_return std::unexpected(Error{Error::Kind::Timeout, "the publisher was not negotiated"});
  co_return std::move(*result);
}

// ---- remote tracks ----

void SessionMedia::take_remote_track(const rtc::TrackEvent& event) {
  std::optional<std::string> sid;
  // The subscriber's offer ties a media section to a track SID and is asked first; the SID inside
  // the stream id serves when that gives nothing.
  if (auto mid = event.transceiver.mid()) sid = subscriber_->track_sid_of_mid(*mid);
  if (!sid) sid = sid_of_stream(event.streams);
  if (!sid) {
    log::warn(session_media_log_target, "a remote track of no known publication ignored");
    return;
  }
  // Stored first and matched afterwards, since the track can arrive before the model has its
  // publication. It then stays here for a later match_tracks(); another track with the same SID
  // replaces it.
  unmatched_.insert_or_assign(*sid, event);
  match_tracks();
}

// Goes through the waiting tracks and subscribes those whose SID belongs to a remote participant's
// publication; the others are left in place.
void SessionMedia::match_tracks() {
  for (auto it = unmatched_.begin(); it != unmatched_.end();) {
    const std::string& sid = it->first;
    std::optional<RemoteParticipant> owner;
    std::optional<RemoteTrackPublication> publication;
    for (const auto& participant : model_.remote_participants())
      if (auto found = participant.track_publication(sid)) {
        owner = participant;
        publication = found;
        break;
      }
    if (!publication) {
      ++it;
      continue;
    }
    const auto& engine = it->second.track;
    RemoteTrack track = engine.is_audio() ? RemoteTrack(RemoteAudioTrack(sid, engine.audio()))
                                          : RemoteTrack(RemoteVideoTrack(sid, engine.video()));
    {
      // The track is in the publication before the event goes out, so whoever receives
      // TrackSubscribed also finds it there. The lock is released before the event is emitted.
      std::lock_guard lock(publication->state()->lock);
      publication->state()->remote_track = track;
    }
    subscribed_.insert_or_assign(sid, Subscribed{track, *publication, *owner});
    log::debug(session_media_log_target, "track {} of {} subscribed", sid, owner->identity());
    hooks_.emit(event::TrackSubscribed{track, *publication, *owner});
    it = unmatched_.erase(it);
  }
}

// Compares the media sections before and after an offer. With "1" as TR_a and "2" as TR_b before,
// and "2" now carrying TR_c, TR_b is dropped although its section is still in use. A track that
// was still unmatched goes without an event, as its subscription was not announced.
void SessionMedia::drop_unsubscribed(const std::map<std::string, std::string>& before) {
  const auto& now = subscriber_->offered_tracks();
  for (const auto& [mid, sid] : before) {
    const auto still = now.find(mid);
    if (still != now.end() && still->second == sid) continue;
    unmatched_.erase(sid);
    const auto found = subscribed_.find(sid);
    if (found == subscribed_.end()) continue;
    // Moved out before the erase, which destroys the entry; the event below still needs its track,
    // publication and participant.
    auto gone = std::move(found->second);
    subscribed_.erase(found);
    {
      std::lock_guard lock(gone.publication.state()->lock);
      gone.publication.state()->remote_track.reset();
    }
    hooks_.emit(event::TrackUnsubscribed{gone.track, gone.publication, gone.participant});
  }
}

// ---- data ----

void SessionMedia::receive_channel(rtc::DataChannel channel) {
  const std::string label = channel.label();
  if (label != "_reliable" && label != "_lossy") {
    log::debug(session_media_log_target, "data channel {} ignored", label);
    return;
  }
  const DataKind kind = label == "_reliable" ? DataKind::Reliable : DataKind::Lossy;
  std::weak_ptr<SessionMedia> weak = shared_from_this();
  channel.on_message([weak, kind, strand = strand_](const rtc::DataBuffer& buffer) {
    // Checked before the bytes are copied, so an oversized packet costs no copy and no work on the
    // strand.
    if (buffer.data.size() > max_data_packet) {
      log::warn(session_media_log_target, "a data packet of {} bytes ignored", buffer.data.size());
      return;
    }
    // The buffer is borrowed for the length of the callback, so the posted work gets its own copy.
    std::string bytes(reinterpret_cast<const char*>(buffer.data.data()), buffer.data.size());
    asio::post(strand, [weak, kind, bytes = std::move(bytes)]() mutable {
      if (auto self = weak.lock(); self && !self->closed_) self->take_data(std::move(bytes), kind);
    });
  });
  // The channel list belongs to the strand. If the media was closed before this runs, close() has
  // already gone through the list, so the channel is detached and closed here instead.
  asio::post(strand_, [weak, channel = std::move(channel)]() mutable {
    if (auto self = weak.lock(); self && !self->closed_) {
      self->received_channels_.push_back(std::move(channel));
    } else {
      channel.on_message({});
      channel.close();
    }
  });
}

void SessionMedia::take_data(std::string bytes, DataKind kind) {
  ::livekit::DataPacket packet;
  if (!packet.ParseFromString(bytes)) {
    log::warn(session_media_log_target, "an unreadable data packet of {} bytes ignored", bytes.size());
    return;
  }
  // The model may make no event of a packet, in which case nothing is emitted.
  if (auto received = model_.data_event(std::move(packet), kind)) hooks_.emit(std::move(*received));
}

asio::awaitable<std::expected<void, Error>> SessionMedia::publish_data(const DataPacketOut& out) {
  auto self = shared_from_this();
  if (closed_ || !reliable_ || !lossy_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  ::livekit::DataPacket packet;
  packet.set_kind(out.reliable ? ::livekit::DataPacket::RELIABLE : ::livekit::DataPacket::LOSSY);
  auto* user = packet.mutable_user();
  user->set_payload(out.payload);
  if (!out.topic.empty()) user->set_topic(out.topic);
  for (const auto& identity : out.destination_identities) {
    user->add_destination_identities(identity);
    packet.add_destination_identities(identity);
  }
  // The limit applies to the serialised packet, so the topic and the destination identities count
  // along with the payload.
  const std::string bytes = packet.SerializeAsString();
  if (bytes.size() > max_data_packet)
    co_return std::unexpected(Error{Error::Kind::Publish, fmt::format("a data packet of {} bytes is larger than {}",
                                                                      bytes.size(), max_data_packet)});
  // The reference stays good across the wait below, because close() closes the channels but leaves
  // both members filled.
  const rtc::DataChannel& channel = out.reliable ? *reliable_ : *lossy_;
  if (channel.state() != rtc::DataChannelState::Open) {
    auto pending = std::make_shared<Pending<bool>>(strand_);
    open_waiters_.push_back(pending);
    co_await wait(pending, publish_timeout_);
    if (closed_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
    if (channel.state() != rtc::DataChannelState::Open)
      co_return std::unexpected(Error{Error::Kind::Publish, "the data channel did not open"});
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto sent = channel.send({data, bytes.size()}, true); !sent)
    co_return std::unexpected(Error{Error::Kind::Publish, sent.error().message});
  co_return std::expected<void, Error>{};
}

// ---- the user's tracks ----

void SessionMedia::take_track_published(const ::livekit::TrackPublishedResponse& published) {
  // The cid is the client's own id for the track and the key under which send_track() waits. A
  // reply that comes after that wait has ended finds no entry and is ignored.
  const auto found = publishing_.find(published.cid());
  if (found == publishing_.end()) return;
  resolve(found->second, std::expected<::livekit::TrackInfo, Error>(published.track()));
}

// Handles refusals alone. An OK leaves the wait in place, because the track's details come in the
// separate published message.
void SessionMedia::take_request_response(const ::livekit::RequestResponse& response) {
  if (response.reason() == ::livekit::RequestResponse::OK || !response.has_add_track()) return;
  const auto found = publishing_.find(response.add_track().cid());
  if (found == publishing_.end()) return;
  // A reason NOT_ALLOWED with the message "full" reads "NOT_ALLOWED: full" in the error; without a
  // message the name stands alone.
  std::string reason = ::livekit::RequestResponse::Reason_Name(response.reason());
  if (!response.message().empty()) reason += ": " + response.message();
  resolve(found->second, std::expected<::livekit::TrackInfo, Error>(std::unexpected(Error{
                             Error::Kind::Publish, fmt::format("the media server refused the track {} ({})",
                                                               response.add_track().name(), reason)})));
}

// The publication enters the model and the event goes out after the server has taken the track and
// the publisher is negotiated, so a failure leaves neither behind.
asio::awaitable<std::expected<LocalTrackPublication, Error>> SessionMedia::publish(const LocalTrack& track,
                                                                                   const TrackPublishOptions& options) {
  auto self = shared_from_this();
  auto sent = co_await send_track(track, options, false);
  if (!sent) co_return std::unexpected(sent.error());
  auto publication = model_.add_local_publication(sent->info);
  // Filled before the event, so that a mute or an unpublish made in answer to it finds the track.
  published_.insert_or_assign(sent->info.sid(), Published{track, options, publication, sent->sender});
  log::info(session_media_log_target, "published {} as {}", sent->info.name(), sent->info.sid());
  hooks_.emit(event::LocalTrackPublished{publication});
  co_return publication;
}

// Works in four steps: check the codec, ask the server and wait for its track info, add the track
// to the publisher, then negotiate. A codec the policy refuses fails before anything is sent. The
// muted flag goes into the request, so a republished track starts in the right state.
asio::awaitable<std::expected<SessionMedia::Sent, Error>> SessionMedia::send_track(const LocalTrack& track,
                                                                                   const TrackPublishOptions& options,
                                                                                   bool muted) {
  auto self = shared_from_this();
  if (closed_ || !publisher_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  const bool video = std::holds_alternative<LocalVideoTrack>(track);
  const std::string cid = std::visit([](const auto& t) { return t.cid(); }, track);
  const std::string name = std::visit([](const auto& t) { return t.name(); }, track);
  std::optional<rtc::VideoCodec> codec;
  if (video) {
    auto chosen = codecs_.video_codec(options.video_codec, factory_->video_encoder_codecs(options.encoder_backend));
    if (!chosen) co_return std::unexpected(chosen.error());
    codec = *chosen;
  } else if (auto allowed = codecs_.check_audio(); !allowed) {
    co_return std::unexpected(allowed.error());
  }

  ::livekit::SignalRequest request;
  auto* add = request.mutable_add_track();
  add->set_cid(cid);
  add->set_name(name);
  add->set_type(video ? ::livekit::VIDEO : ::livekit::AUDIO);
  add->set_source(static_cast<::livekit::TrackSource>(options.source));
  add->set_width(options.width);
  add->set_height(options.height);
  add->set_muted(muted);
  // The protocol's flags are negative and the options positive, so dtx set to true is sent as
  // disable_dtx false; red works the same way.
  add->set_disable_dtx(!options.dtx);
  add->set_disable_red(!options.red);
  add->set_stream(options.stream);
  if (video) {
    // The one layer the engine sends.
    auto* layer = add->add_layers();
    layer->set_quality(::livekit::HIGH);
    layer->set_width(options.width);
    layer->set_height(options.height);
    if (options.video_encoding) layer->set_bitrate(static_cast<std::uint32_t>(options.video_encoding->max_bitrate));
    auto* chosen = add->add_simulcast_codecs();
    // The field takes the bare codec name, so the six characters of "video/" are cut off:
    // "video/VP8" becomes "VP8".
    chosen->set_codec(mime_of(*codec).substr(std::string_view("video/").size()));
    chosen->set_cid(cid);
  }
  auto pending = std::make_shared<Pending<std::expected<::livekit::TrackInfo, Error>>>(strand_);
  // Registered before the request is sent, so that the reply finds its waiter however soon it
  // comes.
  publishing_[cid] = pending;
  hooks_.send(std::move(request));
  auto taken = co_await wait(pending, publish_timeout_);
  // Removed on every outcome, before the result is looked at, so that no early return leaves a
  // stale entry behind.
  publishing_.erase(cid);
  // Closing also ends the wait with an empty result, so it has to be ruled out before that is
  // called a timeout. After that, an empty outer value means no reply, and an error inside it
  // means a refusal.
  if (closed_) co_return std::unexpected(Error{Error::Kind::Closed, {}});
  if (!taken)
    co_return std::unexpected(Error{Error::Kind::Timeout, fmt::format("the server did not take the track {}", name)});
  if (!*taken) co_return std::unexpected(taken->error());
  auto info = std::move(**taken);

  // A named stream groups tracks that belong together; without a name the track's own cid makes it
  // a stream of its own.
  rtc::RtpTransceiverInit init{.direction = rtc::RtpTransceiverDirection::SendOnly,
                               .stream_ids = {options.stream.empty() ? cid : options.stream}};
  // Limits the options do not give stay unset in the encoding. One encoding is added for audio and
  // video alike.
  rtc::RtpEncodingParameters encoding;
  if (video && options.video_encoding) {
    encoding.max_bitrate = options.video_encoding->max_bitrate;
    encoding.max_framerate = options.video_encoding->max_framerate;
  } else if (!video && options.audio_max_bitrate) {
    encoding.max_bitrate = *options.audio_max_bitrate;
  }
  init.send_encodings.push_back(encoding);
  auto transceiver = publisher_->connection().add_transceiver(engine_track(track), std::move(init));
  if (!transceiver)
    co_return std::unexpected(Error{
        Error::Kind::Media, fmt::format("the track {} could not be added: {}", name, transceiver.error().message)});
  if (codec) {
    // The engine sends its first codec unless told otherwise: it is told
    // only when the policy chose another.
    const auto capabilities = factory_->rtp_sender_capabilities(rtc::MediaType::Video).codecs;
    // Preferences shape the offer, so they are set before negotiated() below. A failure is just
    // logged, and the track goes out with the engine's own choice.
    auto preferences = preferences_for(*codec, capabilities);
    if (!preferences.empty() && !capabilities.empty() && preferences.front() != capabilities.front())
      if (auto preferred = transceiver->set_codec_preferences(std::move(preferences)); !preferred)
        log::warn(session_media_log_target, "{} not preferred for {}: {}", rtc::to_string(*codec), name,
                  preferred.error().message);
  }
  const rtc::RtpSender sender = transceiver->sender();
  if (video && options.encoder_backend != rtc::VideoEncoderBackend::Auto)
    sender.set_video_encoder_backend(options.encoder_backend);
  if (options.degradation_preference) {
    // Read, changed and written back, because the engine accepts only parameters that came from
    // its latest read.
    auto parameters = sender.parameters();
    parameters.degradation_preference = options.degradation_preference;
    if (auto set = sender.set_parameters(std::move(parameters)); !set)
      log::warn(session_media_log_target, "degradation preference of {} not taken: {}", name, set.error().message);
  }
  // The sender is taken off again when the negotiation fails; otherwise later offers would go on
  // carrying a track that the caller was told is not published.
  if (auto done = co_await negotiated(); !done) {
    if (auto removed = publisher_->connection().remove_track(sender); !removed)
      log::warn(session_media_log_target, "track {} not removed: {}", name, removed.error().message);
    co_return std::unexpected(done.error());
  }
  co_return Sent{std::move(info), sender};
}

// Carries the user's tracks over from the media of before a full rejoin. It follows the model's
// publications, so the handles the user holds stay in use, and one the former media knows nothing
// of is passed over.
void SessionMedia::republish(const SessionMedia& former) {
  for (const auto& publication : model_.local().track_publications()) {
    // Published there, or still waiting there when that rejoin was cut short.
    const Published* kept = nullptr;
    if (const auto found = former.published_.find(publication.sid()); found != former.published_.end())
      kept = &found->second;
    for (const auto& waiting : former.kept_)
      if (!kept && waiting.publication == publication) kept = &waiting;
    if (!kept) continue;
    // The entry has no sender, as the former one belongs to a connection of the former media;
    // republish_kept() records the new one in published_.
    kept_.push_back(Published{kept->track, kept->options, kept->publication, std::nullopt});
  }
  // Started after the list is complete: the coroutine walks it and keeps references into it, which
  // growing the list would break.
  if (!kept_.empty()) asio::co_spawn(strand_, republish_kept(shared_from_this()), asio::detached);
}

// Sends the tracks one after another. One that fails is removed from the model and reported as
// unpublished, and the rest still follow.
asio::awaitable<void> SessionMedia::republish_kept(std::shared_ptr<SessionMedia> self) {
  // kept_ holds still while this runs: it is cleared only at the end, and
  // the entries are what the sends refer to.
  for (auto& kept : self->kept_) {
    // Both values are read before the wait. The publication takes on the new track info
    // afterwards, and the user may change its mute state in the meantime.
    const std::string former_sid = kept.publication.sid();
    const bool muted = kept.publication.muted();
    auto sent = co_await self->send_track(kept.track, kept.options, muted);
    // Leaves kept_ filled, so that when yet another rejoin replaces this media its republish()
    // still finds the tracks that were waiting here.
    if (self->closed_) co_return;
    if (!sent) {
      log::warn(session_media_log_target, "track {} not published again: {}", former_sid, sent.error().display_text());
      if (auto publication = self->model_.remove_local_publication(former_sid))
        self->hooks_.emit(event::LocalTrackUnpublished{*publication});
      continue;
    }
    self->model_.republish_local(kept.publication, sent->info);
    log::info(session_media_log_target, "published {} again as {}", sent->info.name(), sent->info.sid());
    // Goes in before the mute check below, because set_muted() looks the new SID up in published_.
    self->published_.insert_or_assign(sent->info.sid(),
                                      Published{kept.track, kept.options, kept.publication, sent->sender});
    // The user changed the mute state while the server was taking the track.
    if (kept.publication.muted() != muted) self->set_muted(sent->info.sid(), kept.publication.muted());
    self->hooks_.emit(event::LocalTrackPublished{kept.publication});
  }
  self->kept_.clear();
}

// Takes the track off the publisher, negotiates, and then drops it from the model. An unknown SID
// is a Publish error.
asio::awaitable<std::expected<LocalTrackPublication, Error>> SessionMedia::unpublish(std::string sid) {
  auto self = shared_from_this();
  const auto found = published_.find(sid);
  if (found == published_.end())
    co_return std::unexpected(Error{Error::Kind::Publish, fmt::format("no published track {}", sid)});
  const Published published = found->second;
  // Erased before the wait, so a second call for the same SID, or the server's own notice of it,
  // does not remove the sender twice. The copy above keeps what is needed afterwards.
  published_.erase(found);
  if (auto removed = remove_sender(published); !removed)
    co_return std::unexpected(Error{Error::Kind::Media, removed.error().message});
  auto done = co_await negotiated();
  // Happens even when the negotiation failed: the sender is already off the connection, so the
  // model must not go on showing the track.
  if (auto publication = model_.remove_local_publication(sid)) hooks_.emit(event::LocalTrackUnpublished{*publication});
  if (!done) co_return std::unexpected(done.error());
  co_return published.publication;
}

// The entry must have a sender. Those in published_ do, since both places that fill it pass on the
// one from send_track(); those in kept_ do not.
std::expected<void, rtc::RtcError> SessionMedia::remove_sender(const Published& published) {
  // Removing a sender without a track changes nothing, so the server would
  // never learn the track is gone: a paused sender takes its track back first.
  if (published.paused && !published.sender->set_track(engine_track(published.track)))
    return std::unexpected(rtc::RtcError{rtc::RtcErrorType::InvalidState, "the paused track was not taken back"});
  return publisher_->connection().remove_track(*published.sender);
}

// Applies the user's choice to the local track, then tells the server, then updates the model. A
// SID found in neither list is ignored.
void SessionMedia::set_muted(const std::string& sid, bool muted) {
  const auto found = published_.find(sid);
  if (found == published_.end()) {
    // A track waiting to be published again takes its mute state along.
    for (const auto& kept : kept_)
      if (kept.publication.sid() == sid) {
        // No request goes to the server, as the track has no SID in the new session yet. Its add
        // request carries the mute state, and republish_kept() sends a change made while that
        // request was under way.
        set_sending(kept.track, !muted);
        model_.set_local_muted(kept.publication, muted);
      }
    return;
  }
  set_sending(found->second.track, !muted);
  ::livekit::SignalRequest request;
  request.mutable_mute()->set_sid(sid);
  request.mutable_mute()->set_muted(muted);
  hooks_.send(std::move(request));
  model_.set_local_muted(found->second.publication, muted);
}

// The server may mute a track but not unmute it over the user's head: its mute is applied, while
// its unmute does not start the sending.
void SessionMedia::take_server_mute(const ::livekit::MuteTrackRequest& mute) {
  const auto found = published_.find(mute.sid());
  if (found == published_.end()) return;
  const Published& published = found->second;
  if (mute.muted()) {
    log::info(session_media_log_target, "the media server muted {}", mute.sid());
    set_sending(published.track, false);
    model_.apply_local_mute(mute);
    return;
  }
  // If the user's track is not muted, the two sides agree already. If it is, the server is told
  // again that the track is muted.
  if (!published.publication.muted()) return;
  log::info(session_media_log_target, "the media server's unmute of {} answered with its mute", mute.sid());
  ::livekit::SignalRequest request;
  request.mutable_mute()->set_sid(mute.sid());
  request.mutable_mute()->set_muted(true);
  hooks_.send(std::move(request));
}

void SessionMedia::take_track_unpublished(const std::string& sid) {
  if (const auto found = published_.find(sid); found != published_.end()) {
    // A copy, because the erase on the next line destroys the entry that is still needed to stop
    // and remove the track.
    const Published withdrawn = found->second;
    published_.erase(found);
    log::info(session_media_log_target, "the media server withdrew {}", sid);
    set_sending(withdrawn.track, false);
    if (withdrawn.sender && publisher_) {
      if (auto removed = remove_sender(withdrawn); !removed)
        log::warn(session_media_log_target, "track {} not removed: {}", sid, removed.error().message);
      // Started without waiting for the result: the track is gone on the server's side either way,
      // and a failed round is logged there.
      negotiate();
    }
  }
  // Reached also for a SID that is not in published_, such as a track still waiting to be sent
  // again. The event goes out only if the model still had the publication.
  if (auto publication = model_.remove_local_publication(sid)) hooks_.emit(event::LocalTrackUnpublished{*publication});
}

// Pauses a video that nobody watches and resumes it when someone does, by taking the track from
// the sender and giving it back. The sender itself stays, so no negotiation is needed.
void SessionMedia::take_subscribed_quality(const ::livekit::SubscribedQualityUpdate& update) {
  const auto found = published_.find(update.track_sid());
  if (found == published_.end() || !found->second.sender) return;
  Published& published = found->second;
  if (!std::holds_alternative<LocalVideoTrack>(published.track)) return;
  const auto enabled = [](const auto& qualities) {
    return std::ranges::any_of(qualities, [](const ::livekit::SubscribedQuality& q) { return q.enabled(); });
  };
  // One enabled quality in either list is enough. An update that names no quality counts as
  // unwanted and pauses the video.
  const bool wanted = enabled(update.subscribed_qualities()) ||
                      std::ranges::any_of(update.subscribed_codecs(), [&](const ::livekit::SubscribedCodec& codec) {
                        return enabled(codec.qualities());
                      });
  // Unequal values mean there is nothing to do: wanted and not paused, or unwanted and paused.
  // Equal ones call for a change: both true resumes, both false pauses.
  if (wanted != published.paused) return;
  // Without a track the sender neither encodes nor sends; taking the track
  // again starts from a keyframe, so that watchers see a picture at once.
  std::optional<rtc::MediaStreamTrack> track;
  if (wanted) track = engine_track(published.track);
  if (!published.sender->set_track(track)) {
    log::warn(session_media_log_target, "video {} not {}", update.track_sid(), wanted ? "resumed" : "paused");
    return;
  }
  // Recorded after the engine has taken the change, so after a failure the next update tries
  // again. remove_sender() relies on this flag to know that the track must go back first.
  published.paused = !wanted;
  log::info(session_media_log_target, "video {} {}: {}", update.track_sid(), wanted ? "resumed" : "paused",
            wanted ? "a quality is wanted" : "nobody wants it");
}

}  // namespace kest::livekit
