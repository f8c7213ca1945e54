/*
 * Drives one engine peer connection through typed calls and turns its events into typed handler
 * calls. create makes an Observer, gives the engine an ObserverWrapper that shares it, and keeps
 * the same Observer in the returned PeerConnection, so a handler set through any copy is the one
 * an event finds. Operations convert their arguments to bridge records, call the engine and
 * convert the result or error back. Events go from a wrapper method through guard and the slot's
 * deliver to the handler.
 */
#include "rtc/peer_connection.hpp"

#include "core/fatal.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"
#include "rtc/handler_slot.hpp"

namespace kest::rtc {

namespace {

// State's values must run from 0 to last without gaps, because the cast itself checks nothing.
// With last 5, the number 5 passes while 6 and -1 stop the process with a text such as "unknown
// SignalingState". A value added to an enum needs its last raised at the call as well.
template <typename State>
State checked_state(std::int32_t number, std::int32_t last, const char* name) {
  if (number < 0 || number > last) kest::fatal(std::string("unknown ") + name);
  return static_cast<State>(number);
}

SignalingState typed_signaling_state(std::int32_t number) {
  return checked_state<SignalingState>(number, 5, "SignalingState");
}
PeerConnectionState typed_connection_state(std::int32_t number) {
  return checked_state<PeerConnectionState>(number, 5, "PeerConnectionState");
}

bridge::RtpTransceiverInit bridge_transceiver_init(const RtpTransceiverInit& init) {
  bridge::RtpTransceiverInit native;
  // The direction crosses as its bare number, so the typed enum has to keep the bridge's
  // numbering.
  native.direction = static_cast<std::int32_t>(init.direction);
  native.stream_ids = init.stream_ids;
  for (const auto& encoding : init.send_encodings) native.send_encodings.push_back(bridge_rtp_encoding(encoding));
  return native;
}

bridge::DataChannelInit bridge_data_channel_init(const DataChannelInit& init) {
  // The bridge record has no optional limits, so an absent one crosses as -1; a limit of 0 stays 0
  // and remains distinct from absent. The values are positional and must follow the bridge
  // struct's field order.
  return {init.ordered, init.max_retransmit_time.value_or(-1), init.max_retransmits.value_or(-1), init.protocol,
          init.negotiated, init.id};
}

std::optional<SessionDescription> typed_description(std::unique_ptr<bridge::SessionDescription> description) {
  // Null means there is no such description yet. Wrapping it would give a SessionDescription that
  // looks present but stops the process on first use.
  if (!description) return std::nullopt;
  return SessionDescription(std::move(description));
}

// Derives the whole event from the transceiver alone: its receiver, then that receiver's streams
// and track. The typed objects are moved into the event only after everything has been read
// through them.
TrackEvent typed_track_event(const std::shared_ptr<bridge::RtpTransceiver>& transceiver) {
  RtpTransceiver typed_transceiver(transceiver);
  RtpReceiver receiver = typed_transceiver.receiver();
  auto& bridge_receiver = take(receiver.handle());
  std::vector<MediaStream> streams;
  for (auto& stream : bridge_receiver.streams()) streams.emplace_back(std::move(stream));
  // A track whose kind is neither audio nor video stops the process here, so a TrackEvent that
  // reaches a handler has a usable track.
  auto track = MediaStreamTrack::from_bridge(bridge_receiver.track());
  return TrackEvent{std::move(receiver), std::move(streams), std::move(track), std::move(typed_transceiver)};
}

}  // namespace

// The nine event slots of one connection, shared by its copies and by the
// handler object its bridge connection owns.
struct PeerConnection::Observer {
  HandlerSlot<PeerConnectionState> connection_change;
  HandlerSlot<DataChannel> data_channel;
  HandlerSlot<IceCandidate> ice_candidate;
  // The one slot that passes a reference. The error lives only as long as the delivery, so a
  // handler that needs it later must copy it.
  HandlerSlot<const IceCandidateError&> ice_candidate_error;
  HandlerSlot<IceConnectionState> ice_connection_change;
  HandlerSlot<IceGatheringState> ice_gathering_change;
  HandlerSlot<std::uint32_t> negotiation_needed;
  HandlerSlot<SignalingState> signaling_change;
  HandlerSlot<TrackEvent> track;
};

// The engine owns this object, and it shares ownership of the Observer, so the slots stay valid
// for late events even when the last PeerConnection copy is gone. It holds no reference back to
// the connection, so it creates no ownership cycle by itself.
class PeerConnection::ObserverWrapper final : public bridge::PeerConnectionObserverWrapper {
 public:
  explicit ObserverWrapper(std::shared_ptr<Observer> observer) : observer_(std::move(observer)) {}

  void on_signaling_change(std::int32_t state) override {
    guard("on_signaling_change", [&] {
      // The argument is given to deliver as a function returning a tuple with one element per
      // handler parameter. The conversion thus runs inside guard, and a failure in it is reported
      // under this entry's name just like one in the handler.
      observer_->signaling_change.deliver([&] { return std::tuple(typed_signaling_state(state)); });
    });
  }
  // Empty overrides such as this one drop events that have no slot in Observer. Streams reach the
  // client as part of the track event instead.
  void on_add_stream(std::shared_ptr<bridge::MediaStream>) override {}
  void on_data_channel(std::shared_ptr<bridge::DataChannel> channel) override {
    guard("on_data_channel", [&] {
      observer_->data_channel.deliver([&] { return std::tuple(DataChannel(std::move(channel))); });
    });
  }
  // Only the variant that carries an event id feeds the negotiation slot; forwarding this one too
  // would mean a second call with no id to give.
  void on_renegotiation_needed() override {}
  void on_negotiation_needed_event(std::uint32_t event_id) override {
    guard("on_negotiation_needed_event",
          [&] { observer_->negotiation_needed.deliver([&] { return std::tuple(event_id); }); });
  }
  // The slot is fed by the standardized state alone, so handlers don't see two differing sequences
  // of ICE states.
  void on_ice_connection_change(std::int32_t) override {}
  void on_standardized_ice_connection_change(std::int32_t state) override {
    guard("on_standardized_ice_connection_change", [&] {
      // The bound of 7 lets Max through, as it is the enum's last value; 8 is the first number
      // that stops the process.
      observer_->ice_connection_change.deliver(
          [&] { return std::tuple(checked_state<IceConnectionState>(state, 7, "IceConnectionState")); });
    });
  }
  void on_connection_change(std::int32_t state) override {
    guard("on_connection_change", [&] {
      observer_->connection_change.deliver([&] { return std::tuple(typed_connection_state(state)); });
    });
  }
  void on_ice_gathering_change(std::int32_t state) override {
    guard("on_ice_gathering_change", [&] {
      observer_->ice_gathering_change.deliver(
          [&] { return std::tuple(checked_state<IceGatheringState>(state, 2, "IceGatheringState")); });
    });
  }
  void on_ice_candidate(std::shared_ptr<bridge::IceCandidate> candidate) override {
    guard("on_ice_candidate", [&] {
      observer_->ice_candidate.deliver([&] { return std::tuple(IceCandidate(std::move(candidate))); });
    });
  }
  void on_ice_candidate_error(std::string address, std::int32_t port, std::string url, std::int32_t error_code,
                              std::string error_text) override {
    guard("on_ice_candidate_error", [&] {
      // A named local, because std::tie below stores only a reference to it. An error built inside
      // the inner lambda would be destroyed on return and leave the handler with a dangling
      // reference. The strings arrive by value and can be moved.
      const IceCandidateError error{std::move(address), port, std::move(url), error_code, std::move(error_text)};
      observer_->ice_candidate_error.deliver([&] { return std::tie(error); });
    });
  }
  void on_ice_candidates_removed(std::vector<std::shared_ptr<bridge::Candidate>>) override {}
  void on_ice_connection_receiving_change(bool) override {}
  void on_ice_selected_candidate_pair_changed(bridge::CandidatePairChangeEvent) override {}
  // Not forwarded, since on_track already brings the receiver with its track and streams; using
  // both would report a track twice.
  void on_add_track(std::shared_ptr<bridge::RtpReceiver>, std::vector<std::shared_ptr<bridge::MediaStream>>) override {}
  void on_track(std::shared_ptr<bridge::RtpTransceiver> transceiver) override {
    guard("on_track", [&] { observer_->track.deliver([&] { return std::tuple(typed_track_event(transceiver)); }); });
  }
  void on_remove_track(std::shared_ptr<bridge::RtpReceiver>) override {}
  void on_interesting_usage(std::int32_t) override {}

 private:
  template <typename Work>
  static void guard(std::string_view entry, Work&& work) {
    // Completes the name that a failure is reported under, for example the prefix followed by
    // on_track.
    guarded(std::string("rtc_sys::peer_connection_factory::ffi::PeerConnectionObserverWrapper::").append(entry),
            std::forward<Work>(work));
  }

  std::shared_ptr<Observer> observer_;
};

std::expected<PeerConnection, RtcError> PeerConnection::create(bridge::PeerConnectionFactory& factory,
                                                               const RtcConfiguration& configuration) {
  auto observer = std::make_shared<Observer>();
  // The observer exists before the connection does, so the engine has somewhere to report from the
  // start. Handlers can only be set once create has returned; an event that comes earlier finds an
  // empty slot and is dropped.
  auto created = factory.new_peer_connection(bridge_rtc_configuration(configuration),
                                             std::make_unique<ObserverWrapper>(observer));
  if (!created) return std::unexpected(typed_rtc_error(created.error()));
  return PeerConnection(std::move(observer), std::move(*created));
}

std::expected<void, RtcError> PeerConnection::set_configuration(const RtcConfiguration& configuration) const {
  auto done = take(handle_).set_configuration(bridge_rtc_configuration(configuration));
  if (!done) return std::unexpected(typed_rtc_error(done.error()));
  return {};
}

std::expected<DataChannel, RtcError> PeerConnection::create_data_channel(std::string_view label,
                                                                         const DataChannelInit& init) const {
  auto created = take(handle_).create_data_channel(std::string(label), bridge_data_channel_init(init));
  if (!created) return std::unexpected(typed_rtc_error(created.error()));
  return DataChannel(std::move(*created));
}

std::expected<RtpTransceiver, RtcError> PeerConnection::add_transceiver(MediaStreamTrack track,
                                                                        RtpTransceiverInit init) const {
  // handle() gives the common base pointer whichever kind the track is, so audio and video take
  // the same path.
  auto added = take(handle_).add_transceiver(track.handle(), bridge_transceiver_init(init));
  if (!added) return std::unexpected(typed_rtc_error(added.error()));
  return RtpTransceiver(std::move(*added));
}

std::expected<RtpTransceiver, RtcError> PeerConnection::add_transceiver_for_media(MediaType media_type,
                                                                                  RtpTransceiverInit init) const {
  auto added =
      take(handle_).add_transceiver_for_media(static_cast<std::int32_t>(media_type), bridge_transceiver_init(init));
  if (!added) return std::unexpected(typed_rtc_error(added.error()));
  return RtpTransceiver(std::move(*added));
}

std::expected<void, RtcError> PeerConnection::remove_track(RtpSender sender) const {
  auto done = take(handle_).remove_track(sender.handle());
  if (!done) return std::unexpected(typed_rtc_error(done.error()));
  return {};
}

std::vector<RtpSender> PeerConnection::senders() const {
  std::vector<RtpSender> senders;
  // The list is a snapshot: each call wraps the engine's current senders in new typed objects, and
  // later changes to the connection don't alter a list already returned.
  for (auto& sender : take(handle_).senders()) senders.emplace_back(std::move(sender));
  return senders;
}

std::vector<RtpTransceiver> PeerConnection::transceivers() const {
  std::vector<RtpTransceiver> transceivers;
  for (auto& transceiver : take(handle_).transceivers()) transceivers.emplace_back(std::move(transceiver));
  return transceivers;
}

std::optional<SessionDescription> PeerConnection::current_local_description() const {
  return typed_description(take(handle_).current_local_description());
}

std::optional<SessionDescription> PeerConnection::current_remote_description() const {
  return typed_description(take(handle_).current_remote_description());
}

SignalingState PeerConnection::signaling_state() const {
  return typed_signaling_state(take(handle_).signaling_state());
}

PeerConnectionState PeerConnection::connection_state() const {
  return typed_connection_state(take(handle_).connection_state());
}

// Acts on the shared engine connection, so it closes it for all copies. The handle is kept, not
// reset.
void PeerConnection::close() const { take(handle_).close(); }

// This and the setters below can be const because the slots live in the shared Observer. A handler
// set through one copy therefore serves them all, and it stays in place until it is replaced or
// cleared with an empty function.
void PeerConnection::on_connection_state_change(std::function<void(PeerConnectionState)> handler) const {
  observer_->connection_change.set(std::move(handler));
}
void PeerConnection::on_data_channel(std::function<void(DataChannel)> handler) const {
  observer_->data_channel.set(std::move(handler));
}
void PeerConnection::on_ice_candidate(std::function<void(IceCandidate)> handler) const {
  observer_->ice_candidate.set(std::move(handler));
}
void PeerConnection::on_ice_candidate_error(std::function<void(const IceCandidateError&)> handler) const {
  observer_->ice_candidate_error.set(std::move(handler));
}
void PeerConnection::on_ice_connection_state_change(std::function<void(IceConnectionState)> handler) const {
  observer_->ice_connection_change.set(std::move(handler));
}
void PeerConnection::on_ice_gathering_state_change(std::function<void(IceGatheringState)> handler) const {
  observer_->ice_gathering_change.set(std::move(handler));
}
void PeerConnection::on_negotiation_needed(std::function<void(std::uint32_t)> handler) const {
  observer_->negotiation_needed.set(std::move(handler));
}
void PeerConnection::on_signaling_state_change(std::function<void(SignalingState)> handler) const {
  observer_->signaling_change.set(std::move(handler));
}
void PeerConnection::on_track(std::function<void(TrackEvent)> handler) const {
  observer_->track.set(std::move(handler));
}

bridge::RtcConfiguration bridge_rtc_configuration(const RtcConfiguration& configuration) {
  bridge::RtcConfiguration native;
  for (const auto& server : configuration.ice_servers) {
    // Positional again: urls, username, password. Swapping the two strings would still compile.
    native.ice_servers.push_back({server.urls, server.username, server.password});
  }
  native.continual_gathering_policy = static_cast<std::int32_t>(configuration.continual_gathering_policy);
  // The bridge numbers these types one higher: Relay 0 becomes 1, NoHost 1 becomes 2 and All 2
  // becomes 3. Without the shift, All would cross as 2 and be read as NoHost.
  native.ice_transport_type = static_cast<std::int32_t>(configuration.ice_transport_type) + 1;
  native.enable_sctp_snap = configuration.enable_sctp_snap;
  return native;
}

}  // namespace kest::rtc
