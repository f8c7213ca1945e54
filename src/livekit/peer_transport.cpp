/*
 * Drives one peer connection through its exchange of SDP and ICE candidates with the server.
 * `answer` serves the server's offers; `offer` and then `take_answer` serve the other direction.
 * Server candidates that arrive before the first remote description are held, and both paths
 * release them once it is set. Engine events are posted to the strand and reach the handlers
 * there, except data channels, which are handed over directly on the engine's thread.
 */
#include "livekit/peer_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log/log.hpp"

namespace kest::livekit {

namespace asio = boost::asio;

namespace {

constexpr std::string_view peer_transport_log_target = "kest::livekit::peer";

std::string_view role_name(PeerRole role) { return role == PeerRole::Publisher ? "publisher" : "subscriber"; }

// The engine's refusal, without the SDP line it stopped at (it may carry ICE
// credentials).
Error media_error(std::string_view what, const rtc::RtcError& error) {
  return {Error::Kind::Media, fmt::format("{}: {}", what, error.message)};
}

std::expected<rtc::SessionDescription, Error> parse_description(const ::livekit::SessionDescription& description,
                                                                rtc::SdpType type) {
  auto parsed = rtc::SessionDescription::parse(description.sdp(), type);
  if (!parsed)
    return std::unexpected(Error{Error::Kind::Protocol, fmt::format("an SDP {} the engine cannot read ({})",
                                                                    rtc::to_string(type), parsed.error().description)});
  return std::move(*parsed);
}

}  // namespace

// The keys are those of the browser's RTCIceCandidateInit, the same ones `read_candidate_init`
// looks for.
std::string candidate_init_json(const std::string& candidate, const std::string& mid, int mline_index) {
  return nlohmann::json{{"candidate", candidate}, {"sdpMid", mid}, {"sdpMLineIndex", mline_index}}.dump();
}

// Finds the first ufrag in the text: "a=ice-ufrag:abcd" followed by a line end gives "abcd". The
// result is empty when there is no such line, and runs to the end of the text when no line end
// follows.
std::string ice_ufrag_of(std::string_view sdp) {
  static constexpr std::string_view key = "a=ice-ufrag:";
  const auto at = sdp.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  const auto end = sdp.find_first_of("\r\n", start);
  return std::string(sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::optional<CandidateInit> read_candidate_init(const std::string& json) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // fails the next check.
  const auto init = nlohmann::json::parse(json, nullptr, false);
  if (!init.is_object()) return std::nullopt;
  const auto candidate = init.find("candidate");
  if (candidate == init.end() || !candidate->is_string()) return std::nullopt;
  CandidateInit out{.candidate = candidate->get<std::string>()};
  // The mid and the index are optional: when missing or of another type, they keep their defaults.
  // Only the candidate string is required.
  if (const auto mid = init.find("sdpMid"); mid != init.end() && mid->is_string()) out.mid = mid->get<std::string>();
  if (const auto index = init.find("sdpMLineIndex"); index != init.end() && index->is_number_integer()) {
    const auto value = index->get<std::int64_t>();
    // Checked before narrowing to int. An index of -1 or 1025 rejects the whole candidate.
    if (value < 0 || value > 1024) return std::nullopt;
    out.mline_index = static_cast<int>(value);
  }
  return out;
}

std::expected<std::shared_ptr<PeerTransport>, Error> PeerTransport::create(Strand strand,
                                                                           const rtc::PeerConnectionFactory& factory,
                                                                           const rtc::RtcConfiguration& configuration,
                                                                           PeerRole role, Handlers handlers) {
  auto connection = factory.create_peer_connection(configuration);
  if (!connection) return std::unexpected(media_error("no peer connection", connection.error()));
  auto transport =
      std::make_shared<PeerTransport>(std::move(strand), std::move(*connection), role, std::move(handlers));
  // Cannot move into the constructor: `shared_from_this` throws until the shared_ptr owns the
  // object.
  transport->watch();
  return transport;
}

PeerTransport::PeerTransport(Strand strand, rtc::PeerConnection connection, PeerRole role, Handlers handlers)
    : strand_(std::move(strand)), connection_(std::move(connection)), role_(role), handlers_(std::move(handlers)) {}

void PeerTransport::watch() {
  // The engine calls on its signaling thread; everything moves to the strand.
  std::weak_ptr<PeerTransport> weak = shared_from_this();
  // Holds the transport weakly, so that callbacks stored in its own connection do not keep it
  // alive. `closed_` is tested when the work runs, not when it is posted, so events still queued
  // at `close` are dropped.
  const auto on_strand = [strand = strand_, weak](auto work) {
    asio::post(strand, [weak, work = std::move(work)]() mutable {
      if (auto self = weak.lock(); self && !self->closed_) work(*self);
    });
  };
  connection_.on_ice_candidate([on_strand](rtc::IceCandidate candidate) {
    on_strand([candidate = std::move(candidate)](PeerTransport& self) {
      ::livekit::TrickleRequest trickle;
      trickle.set_candidateinit(
          candidate_init_json(candidate.candidate(), candidate.sdp_mid(), candidate.sdp_mline_index()));
      // Relies on PeerRole having the same numbers as the protocol's SignalTarget.
      trickle.set_target(static_cast<::livekit::SignalTarget>(self.role_));
      if (self.handlers_.candidate) self.handlers_.candidate(std::move(trickle));
    });
  });
  connection_.on_connection_state_change([on_strand](rtc::PeerConnectionState state) {
    on_strand([state](PeerTransport& self) {
      log::debug(peer_transport_log_target, "{} connection state {}", role_name(self.role_), static_cast<int>(state));
      // Set before the handler runs, so a handler that looks at the transport finds the new state.
      self.state_ = state;
      if (self.handlers_.state) self.handlers_.state(state);
    });
  });
  connection_.on_track([on_strand](rtc::TrackEvent event) {
    on_strand([event = std::move(event)](PeerTransport& self) {
      if (self.handlers_.track) self.handlers_.track(event);
    });
  });
  // Cleared by close(), which waits for a call in progress.
  connection_.on_data_channel([handler = handlers_.data_channel](rtc::DataChannel channel) {
    // Uses its own copy of the handler and touches no member, since it runs off the strand.
    if (handler) handler(std::move(channel));
  });
}

asio::awaitable<std::expected<::livekit::SessionDescription, Error>> PeerTransport::answer(
    ::livekit::SessionDescription offer) {
  // Keeps the transport alive while the coroutine is suspended, even if its owner lets go.
  auto self = shared_from_this();
  auto remote = parse_description(offer, rtc::SdpType::Offer);
  if (!remote) co_return std::unexpected(remote.error());
  if (auto set = co_await connection_.set_remote_description(std::move(*remote)); !set)
    co_return std::unexpected(media_error("the server's offer was refused", set.error()));
  // Replaces the whole map, so a mid missing from this offer is no longer found by
  // `track_sid_of_mid`.
  offered_tracks_ = {offer.mid_to_track_id().begin(), offer.mid_to_track_id().end()};
  // Must come before the flush, or `add_remote_candidate` would put the candidates back on hold.
  has_remote_ = true;
  co_await flush_candidates();
  auto local = co_await connection_.create_answer();
  if (!local) co_return std::unexpected(media_error("no answer", local.error()));
  // Taken as text now, because the description is moved into the engine below.
  const std::string sdp = local->to_string();
  const std::string remote_ufrag = ice_ufrag_of(offer.sdp());
  const std::string local_ufrag = ice_ufrag_of(sdp);
  // A changed ufrag means the server restarted ICE: "abcd" and then "efgh" is a restart, while the
  // first offer, with nothing stored, is not. The answer must then carry a new local ufrag too, or
  // it is given up before being applied.
  const bool restarted = !remote_ufrag_.empty() && remote_ufrag != remote_ufrag_;
  remote_ufrag_ = remote_ufrag;
  if (restarted && local_ufrag == local_ufrag_)
    co_return std::unexpected(Error{Error::Kind::Media, "the server restarted ICE and the engine could not"});
  local_ufrag_ = local_ufrag;
  if (auto set = co_await connection_.set_local_description(std::move(*local)); !set)
    co_return std::unexpected(media_error("the answer was refused", set.error()));
  ::livekit::SessionDescription answer;
  answer.set_type("answer");
  answer.set_sdp(sdp);
  // Repeats the offer's id, which ties this answer to it.
  answer.set_id(offer.id());
  co_return answer;
}

asio::awaitable<std::expected<::livekit::SessionDescription, Error>> PeerTransport::offer(bool ice_restart) {
  auto self = shared_from_this();
  auto local = co_await connection_.create_offer({.ice_restart = ice_restart});
  if (!local) co_return std::unexpected(media_error("no offer", local.error()));
  const std::string sdp = local->to_string();
  const std::string local_ufrag = ice_ufrag_of(sdp);
  // A restart has to produce new credentials; the same ufrag as last time means it did not happen.
  if (ice_restart && local_ufrag == local_ufrag_)
    co_return std::unexpected(Error{Error::Kind::Media, "the engine did not restart ICE"});
  local_ufrag_ = local_ufrag;
  if (auto set = co_await connection_.set_local_description(std::move(*local)); !set)
    co_return std::unexpected(media_error("the offer was refused", set.error()));
  ::livekit::SessionDescription offer;
  offer.set_type("offer");
  offer.set_sdp(sdp);
  // Counted only after the engine took the offer, so a failed one uses up no id.
  offer.set_id(++offer_id_);
  co_return offer;
}

asio::awaitable<std::expected<void, Error>> PeerTransport::take_answer(::livekit::SessionDescription answer) {
  auto self = shared_from_this();
  auto remote = parse_description(answer, rtc::SdpType::Answer);
  if (!remote) co_return std::unexpected(remote.error());
  if (auto set = co_await connection_.set_remote_description(std::move(*remote)); !set)
    co_return std::unexpected(media_error("the server's answer was refused", set.error()));
  has_remote_ = true;
  co_await flush_candidates();
  co_return std::expected<void, Error>{};
}

void PeerTransport::add_remote_candidate(const std::string& candidate_init) {
  if (closed_) return;
  if (!has_remote_) {
    // Held unparsed; an unreadable one is noticed and logged only when the list is flushed.
    held_candidates_.push_back(candidate_init);
    return;
  }
  auto init = read_candidate_init(candidate_init);
  if (!init) {
    log::warn(peer_transport_log_target, "{}: an unreadable candidate from the server ignored", role_name(role_));
    return;
  }
  if (init->candidate.empty()) return;  // the end of the server's candidates
  // Returns without waiting for the engine. Nobody receives the outcome, so `add_candidate` logs
  // failures itself, and one bad candidate does not stop the others.
  asio::co_spawn(strand_, add_candidate(init->mid, init->mline_index, init->candidate), asio::detached);
}

asio::awaitable<void> PeerTransport::add_candidate(std::string mid, int mline_index, std::string candidate) {
  auto self = shared_from_this();
  auto parsed = rtc::IceCandidate::parse(mid, mline_index, candidate);
  if (!parsed) {
    log::warn(peer_transport_log_target, "{}: a candidate the engine cannot read ignored ({})", role_name(role_),
              parsed.error().description);
    co_return;
  }
  if (auto added = co_await connection_.add_ice_candidate(std::move(*parsed)); !added)
    log::warn(peer_transport_log_target, "{}: a candidate was refused: {}", role_name(role_), added.error().message);
}

asio::awaitable<void> PeerTransport::flush_candidates() {
  // Moved out first, so the loop does not walk a list that `add_remote_candidate` may append to.
  // That call only starts the adding: the flush may end before the engine has taken the
  // candidates.
  auto held = std::move(held_candidates_);
  held_candidates_.clear();
  for (const auto& candidate : held) add_remote_candidate(candidate);
  co_return;
}

// Knows only the mids of the latest offer applied through `answer`; before one there is nothing to
// find.
std::optional<std::string> PeerTransport::track_sid_of_mid(const std::string& mid) const {
  const auto found = offered_tracks_.find(mid);
  if (found == offered_tracks_.end()) return std::nullopt;
  return found->second;
}

void PeerTransport::close() {
  if (closed_) return;
  // Set first, so work already posted to the strand does nothing, and a second `close` returns at
  // once. The callbacks are cleared before the connection closes, so that closing it reports
  // nothing to the handlers.
  closed_ = true;
  connection_.on_ice_candidate({});
  connection_.on_connection_state_change({});
  connection_.on_track({});
  connection_.on_data_channel({});
  connection_.close();
}

}  // namespace kest::livekit
