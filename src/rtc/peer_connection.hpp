#pragma once
// One peer connection of the media engine, as the LiveKit client negotiates
// and uses it. Made by PeerConnectionFactory::create_peer_connection. Copies
// share the connection and its event handlers.
//
// Threads: every operation may be called from any thread. Events arrive on
// the engine's signaling thread, one at a time; a handler runs with its slot
// locked, so it must not set its own slot (others are fine). Events that
// find no handler are dropped. The asynchronous operations complete on the
// executor of the task that awaits them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rtc/bridge/peer_connection.hpp"
#include "rtc/bridge/peer_connection_factory.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/jsep.hpp"
#include "rtc/media_stream_track.hpp"
#include "rtc/rtc_error.hpp"
#include "rtc/rtp_parameters.hpp"
#include "rtc/rtp_transceiver.hpp"

namespace kest::rtc {

enum class SignalingState : std::int32_t {
  Stable = 0,
  HaveLocalOffer = 1,
  HaveLocalPrAnswer = 2,
  HaveRemoteOffer = 3,
  HaveRemotePrAnswer = 4,
  Closed = 5,
};
enum class PeerConnectionState : std::int32_t {
  New = 0,
  Connecting = 1,
  Connected = 2,
  Disconnected = 3,
  Failed = 4,
  Closed = 5,
};
enum class IceConnectionState : std::int32_t {
  New = 0,
  Checking = 1,
  Connected = 2,
  Completed = 3,
  Failed = 4,
  Disconnected = 5,
  Closed = 6,
  Max = 7,  // the engine's count of states; never reported
};
enum class IceGatheringState : std::int32_t { New = 0, Gathering = 1, Complete = 2 };

enum class ContinualGatheringPolicy : std::int32_t { GatherOnce = 0, GatherContinually = 1 };
enum class IceTransportsType : std::int32_t { Relay = 0, NoHost = 1, All = 2 };

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

// The defaults are what every meeting's connections use.
struct RtcConfiguration {
  std::vector<IceServer> ice_servers;
  ContinualGatheringPolicy continual_gathering_policy = ContinualGatheringPolicy::GatherContinually;
  bool enable_sctp_snap = false;
  IceTransportsType ice_transport_type = IceTransportsType::All;
};

struct RtpTransceiverInit {
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings;
};

struct OfferOptions {
  bool ice_restart = false;
  std::optional<bool> offer_to_receive_audio;
  std::optional<bool> offer_to_receive_video;
};
struct AnswerOptions {};

struct IceCandidateError {
  std::string address;
  std::int32_t port = 0;
  std::string url;
  std::int32_t error_code = 0;
  std::string error_text;
};

struct TrackEvent {
  RtpReceiver receiver;
  std::vector<MediaStream> streams;
  MediaStreamTrack track;
  RtpTransceiver transceiver;
};

class PeerConnection {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  // Asynchronous: nothing reaches the engine until the first co_await. The
  // argument is consumed. A connection dropped or closed before the engine
  // answers ends the wait with an Internal error ("<operation> cancelled").
  Awaitable<std::expected<SessionDescription, RtcError>> create_offer(OfferOptions options) const;
  Awaitable<std::expected<SessionDescription, RtcError>> create_answer(AnswerOptions options = {}) const;
  Awaitable<std::expected<void, RtcError>> set_local_description(SessionDescription description) const;
  Awaitable<std::expected<void, RtcError>> set_remote_description(SessionDescription description) const;
  // Every other copy of `candidate` is empty once it is handed over.
  Awaitable<std::expected<void, RtcError>> add_ice_candidate(IceCandidate candidate) const;

  std::expected<void, RtcError> set_configuration(const RtcConfiguration& configuration) const;
  std::expected<DataChannel, RtcError> create_data_channel(std::string_view label, const DataChannelInit& init) const;
  std::expected<RtpTransceiver, RtcError> add_transceiver(MediaStreamTrack track, RtpTransceiverInit init) const;
  std::expected<RtpTransceiver, RtcError> add_transceiver_for_media(MediaType media_type,
                                                                    RtpTransceiverInit init) const;
  std::expected<void, RtcError> remove_track(RtpSender sender) const;
  std::vector<RtpSender> senders() const;
  std::vector<RtpTransceiver> transceivers() const;
  // Copies independent of the connection; none before one was negotiated.
  std::optional<SessionDescription> current_local_description() const;
  std::optional<SessionDescription> current_remote_description() const;
  SignalingState signaling_state() const;
  PeerConnectionState connection_state() const;
  void close() const;

  // Event handlers; an empty function clears the slot.
  void on_connection_state_change(std::function<void(PeerConnectionState)> handler) const;
  void on_data_channel(std::function<void(DataChannel)> handler) const;
  void on_ice_candidate(std::function<void(IceCandidate)> handler) const;
  void on_ice_candidate_error(std::function<void(const IceCandidateError&)> handler) const;
  void on_ice_connection_state_change(std::function<void(IceConnectionState)> handler) const;
  void on_ice_gathering_state_change(std::function<void(IceGatheringState)> handler) const;
  void on_negotiation_needed(std::function<void(std::uint32_t event_id)> handler) const;
  void on_signaling_state_change(std::function<void(SignalingState)> handler) const;
  void on_track(std::function<void(TrackEvent)> handler) const;

  const std::shared_ptr<bridge::PeerConnection>& handle() const { return handle_; }

 private:
  friend class PeerConnectionFactory;
  struct Observer;
  class ObserverWrapper;

  // Makes the observer and the engine connection that reports to it.
  static std::expected<PeerConnection, RtcError> create(bridge::PeerConnectionFactory& factory,
                                                        const RtcConfiguration& configuration);
  PeerConnection(std::shared_ptr<Observer> observer, std::shared_ptr<bridge::PeerConnection> handle)
      : observer_(std::move(observer)), handle_(std::move(handle)) {}

  std::shared_ptr<Observer> observer_;
  std::shared_ptr<bridge::PeerConnection> handle_;
};

// The record that crosses to the engine side: the transport type raised by one.
bridge::RtcConfiguration bridge_rtc_configuration(const RtcConfiguration& configuration);
// Offer options as the engine takes them: -1 for an absent switch.
bridge::RtcOfferAnswerOptions bridge_offer_options(const OfferOptions& options);
bridge::RtcOfferAnswerOptions bridge_answer_options(const AnswerOptions& options);

}  // namespace kest::rtc
