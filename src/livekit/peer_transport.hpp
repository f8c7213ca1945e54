#pragma once
// One of the session's two peer connections: the publisher (the client
// offers) or the subscriber (the server offers). It negotiates through the
// signal connection, holds the server's candidates until the remote
// description exists, and re-posts the engine's events onto the session's
// strand, where everything else of it lives.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "livekit/error.hpp"
#include "livekit/protocol/livekit_rtc.pb.h"
#include "livekit/signal_socket.hpp"
#include "rtc/peer_connection.hpp"
#include "rtc/peer_connection_factory.hpp"

namespace kest::livekit {

// The protocol's signal targets.
enum class PeerRole { Publisher = 0, Subscriber = 1 };

class PeerTransport : public std::enable_shared_from_this<PeerTransport> {
 public:
  // Called on the strand, but for data_channel.
  struct Handlers {
    std::function<void(::livekit::TrickleRequest)> candidate;  // one of ours, for the server
    std::function<void(rtc::PeerConnectionState)> state;
    std::function<void(rtc::TrackEvent)> track;  // subscriber: a remote track arrived
    // Subscriber: the server's channels, on the engine's thread as each
    // arrives: a message that finds no handler on its channel is lost, and
    // the server may send one right after the channel opens.
    std::function<void(rtc::DataChannel)> data_channel;
  };

  static std::expected<std::shared_ptr<PeerTransport>, Error> create(Strand strand,
                                                                     const rtc::PeerConnectionFactory& factory,
                                                                     const rtc::RtcConfiguration& configuration,
                                                                     PeerRole role, Handlers handlers);
  PeerTransport(Strand strand, rtc::PeerConnection connection, PeerRole role, Handlers handlers);

  // Subscriber: takes the server's offer and gives the answer to send. An
  // offer that restarts ICE (new credentials) needs new credentials of ours
  // in the answer, or the server never checks the pair again: an answer
  // that keeps the old ones is an error.
  boost::asio::awaitable<std::expected<::livekit::SessionDescription, Error>> answer(
      ::livekit::SessionDescription offer);
  // Publisher: makes and sets an offer to send; with new ICE credentials
  // when `ice_restart` (an offer that keeps the old ones is an error).
  boost::asio::awaitable<std::expected<::livekit::SessionDescription, Error>> offer(bool ice_restart = false);
  // Publisher: takes the server's answer to the last offer.
  boost::asio::awaitable<std::expected<void, Error>> take_answer(::livekit::SessionDescription answer);
  // The server's candidate (RTCIceCandidateInit as JSON text); held until
  // the remote description is set. A candidate that does not read is logged
  // and dropped.
  void add_remote_candidate(const std::string& candidate_init);

  // The track SID the server's last offer put on this media section.
  std::optional<std::string> track_sid_of_mid(const std::string& mid) const;
  const std::map<std::string, std::string>& offered_tracks() const { return offered_tracks_; }

  const rtc::PeerConnection& connection() const { return connection_; }
  rtc::PeerConnectionState state() const { return state_; }
  PeerRole role() const { return role_; }
  void close();

 private:
  void watch();
  boost::asio::awaitable<void> flush_candidates();
  boost::asio::awaitable<void> add_candidate(std::string mid, int mline_index, std::string candidate);

  const Strand strand_;
  const rtc::PeerConnection connection_;
  const PeerRole role_;
  const Handlers handlers_;
  rtc::PeerConnectionState state_ = rtc::PeerConnectionState::New;
  bool has_remote_ = false;
  bool closed_ = false;
  std::deque<std::string> held_candidates_;
  std::uint32_t offer_id_ = 0;
  std::string remote_ufrag_;  // the ICE user fragments of the last descriptions
  std::string local_ufrag_;
  std::map<std::string, std::string> offered_tracks_;  // mid → track SID
};

// RTCIceCandidateInit as JSON text and back.
std::string candidate_init_json(const std::string& candidate, const std::string& mid, int mline_index);
struct CandidateInit {
  std::string candidate;
  std::string mid;
  int mline_index = 0;
};
std::optional<CandidateInit> read_candidate_init(const std::string& json);

// The first ICE user fragment ("a=ice-ufrag:") of an SDP text; empty when none.
std::string ice_ufrag_of(std::string_view sdp);

}  // namespace kest::livekit
