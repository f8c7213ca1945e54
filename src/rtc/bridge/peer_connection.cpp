/*
 * Converts between the bridge's plain types and the engine's for one peer connection. Calls go
 * down through engine_, and results come back either wrapped in bridge objects or, for
 * asynchronous work, through small observers that carry the caller's context to its completion.
 * Events go up through Relay, which converts them and hands them to the typed side's observer.
 * Ownership centres on EngineConnection, which holds the engine connection and its Relay together;
 * PeerConnection and the sender, receiver and transceiver wrappers share one reference count on
 * it.
 */
#include "rtc/bridge/peer_connection.hpp"

#include <atomic>
#include <mutex>

#include "engine/logging.hpp"
#include "engine/peer_connection_factory.hpp"
#include "rtc/bridge/media_stream.hpp"
#include "rtc/bridge/rtc_runtime.hpp"
#include "rtc/bridge/rtp.hpp"

namespace kest::rtc::bridge {

namespace {

constexpr const char* kPeerConnectionFile = "src/peer_connection.cpp";

// The fields cross over unchecked, so the header's defaults reach the engine as they stand: -1 for
// both offer_to_receive fields and 1 for num_simulcast_layers. A field added to
// RtcOfferAnswerOptions has no effect until it is copied here too.
engine::OfferAnswerOptions to_native_options(const RtcOfferAnswerOptions& options) {
  engine::OfferAnswerOptions native;
  native.offer_to_receive_video = options.offer_to_receive_video;
  native.offer_to_receive_audio = options.offer_to_receive_audio;
  native.voice_activity_detection = options.voice_activity_detection;
  native.ice_restart = options.ice_restart;
  native.use_rtp_mux = options.use_rtp_mux;
  native.raw_packetization_for_video = options.raw_packetization_for_video;
  native.num_simulcast_layers = options.num_simulcast_layers;
  native.use_obsolete_sctp_sdp = options.use_obsolete_sctp_sdp;
  return native;
}

// Turns the engine's two outcomes of an offer or answer into the caller's two callbacks. The
// context waits here while the engine works and is moved into whichever callback runs, so the
// class relies on one outcome arriving once: a second would carry a null context.
class NativeCreateSdpObserver final : public engine::CreateSessionDescriptionObserver {
 public:
  NativeCreateSdpObserver(std::unique_ptr<PeerContext> context, CreateSdpSuccess on_success, CreateSdpError on_error)
      : context_(std::move(context)), on_success_(std::move(on_success)), on_error_(std::move(on_error)) {}

  void on_success(std::unique_ptr<engine::SessionDescription> description) override {
    on_success_(std::move(context_), std::make_unique<SessionDescription>(std::move(description)));
  }
  void on_failure(engine::RtcError error) override { on_error_(std::move(context_), to_rtc_error(error)); }

 private:
  std::unique_ptr<PeerContext> context_;
  CreateSdpSuccess on_success_;
  CreateSdpError on_error_;
};

// One class serves both setters, because the engine reports local and remote completion through
// separate interfaces with the same result type. Both overrides end in complete(), and the single
// callback gets an RtcError on success as well.
class NativeSetSdpObserver final : public engine::SetLocalDescriptionObserver,
                                   public engine::SetRemoteDescriptionObserver {
 public:
  NativeSetSdpObserver(std::unique_ptr<PeerContext> context, SdpCompletion on_complete)
      : context_(std::move(context)), on_complete_(std::move(on_complete)) {}

  void on_set_local_description_complete(engine::RtcErrorOr<void> result) override { complete(result); }
  void on_set_remote_description_complete(engine::RtcErrorOr<void> result) override { complete(result); }

 private:
  void complete(const engine::RtcErrorOr<void>& result) {
    on_complete_(std::move(context_), to_completion_error(result));
  }

  std::unique_ptr<PeerContext> context_;
  SdpCompletion on_complete_;
};

}  // namespace

// Used both when a connection is created and when it is reconfigured, so a field added here takes
// part in both. Engine settings not assigned here keep their default-constructed values.
engine::RtcConfiguration to_native_rtc_configuration(const RtcConfiguration& configuration) {
  engine::RtcConfiguration native;
  for (const auto& server : configuration.ice_servers)
    native.servers.push_back({server.urls, server.username, server.password});
  // The casts check nothing: the numbers listed on RtcConfiguration must equal the engine's
  // enumerator values, and callers must keep to the listed range. The default ice_transport_type
  // of 3, for instance, becomes the enumerator whose value is 3.
  native.continual_gathering_policy =
      static_cast<engine::ContinualGatheringPolicy>(configuration.continual_gathering_policy);
  native.type = static_cast<engine::IceTransportsType>(configuration.ice_transport_type);
  native.enable_sctp_snap = configuration.enable_sctp_snap;
  return native;
}

// The engine connection's observer. It lives as long as the engine
// connection can call it (see EngineConnection); the typed side's observer
// is dropped when the bridge PeerConnection goes, and a call already running
// keeps it until it returns.
class PeerConnection::Relay final : public engine::PeerConnectionObserver {
 public:
  Relay(std::shared_ptr<RtcRuntime> runtime, std::unique_ptr<PeerConnectionObserverWrapper> wrapper)
      : runtime_(std::move(runtime)), wrapper_(std::move(wrapper)) {}

  // Called by create() once the engine connection exists, because the holder can only be built
  // around a finished Relay. Until then connection_ is empty, and the track events, which need it,
  // return without forwarding.
  void attach(std::weak_ptr<EngineConnection> connection) { connection_ = std::move(connection); }
  // Ends delivery: a forward() that takes the lock after this finds no wrapper and drops its
  // event. The Relay itself stays valid, since the engine may go on calling it while senders or
  // transceivers hold the connection.
  void detach() {
    std::lock_guard lock(mutex_);
    wrapper_.reset();
  }

  void on_signaling_change(engine::SignalingState state) noexcept override {
    forward([&](auto& w) { w.on_signaling_change(static_cast<std::int32_t>(state)); });
  }
  // Streams and data channels are wrapped with the runtime alone, so unlike the track events these
  // are forwarded without asking for the connection's holder.
  void on_add_stream(std::shared_ptr<engine::MediaStream> stream) noexcept override {
    forward([&](auto& w) { w.on_add_stream(std::make_shared<MediaStream>(runtime_, stream)); });
  }
  // PeerConnectionObserverWrapper has no matching event, so the removal stops here.
  void on_remove_stream(std::shared_ptr<engine::MediaStream>) noexcept override {}
  void on_data_channel(std::shared_ptr<engine::DataChannel> channel) noexcept override {
    forward([&](auto& w) { w.on_data_channel(std::make_shared<DataChannel>(runtime_, channel)); });
  }
  void on_renegotiation_needed() noexcept override {
    forward([&](auto& w) { w.on_renegotiation_needed(); });
  }
  void on_negotiation_needed_event(uint32_t id) noexcept override {
    forward([&](auto& w) { w.on_negotiation_needed_event(id); });
  }
  void on_ice_connection_change(engine::IceConnectionState state) noexcept override {
    forward([&](auto& w) { w.on_ice_connection_change(static_cast<std::int32_t>(state)); });
  }
  void on_standardized_ice_connection_change(engine::IceConnectionState state) noexcept override {
    forward([&](auto& w) { w.on_standardized_ice_connection_change(static_cast<std::int32_t>(state)); });
  }
  void on_connection_change(engine::PeerConnectionState state) noexcept override {
    forward([&](auto& w) { w.on_connection_change(static_cast<std::int32_t>(state)); });
  }
  void on_ice_gathering_change(engine::IceGatheringState state) noexcept override {
    forward([&](auto& w) { w.on_ice_gathering_change(static_cast<std::int32_t>(state)); });
  }
  // The engine's candidate arrives by const reference, so a new one is built from its mid, line
  // index and candidate text. The wrapper owns that new candidate, and the typed side may keep it
  // after the handler returns.
  void on_ice_candidate(const engine::IceCandidate& candidate) noexcept override {
    forward([&](auto& w) {
      w.on_ice_candidate(std::make_shared<IceCandidate>(std::make_unique<engine::IceCandidate>(
          candidate.sdp_mid(), candidate.sdp_mline_index(), candidate.candidate())));
    });
  }
  void on_ice_candidate_error(const std::string& address, int port, const std::string& url, int code,
                              const std::string& text) noexcept override {
    forward([&](auto& w) { w.on_ice_candidate_error(address, port, url, code, text); });
  }
  void on_ice_candidates_removed(const std::vector<engine::Candidate>& removed) noexcept override {
    forward([&](auto& w) {
      // One wrapper per candidate, in the engine's order; an empty list is still forwarded.
      std::vector<std::shared_ptr<Candidate>> candidates;
      for (const auto& candidate : removed) candidates.push_back(std::make_shared<Candidate>(candidate));
      w.on_ice_candidates_removed(std::move(candidates));
    });
  }
  void on_ice_connection_receiving_change(bool receiving) noexcept override {
    forward([&](auto& w) { w.on_ice_connection_receiving_change(receiving); });
  }
  void on_ice_selected_candidate_pair_changed(const engine::CandidatePairChangeEvent& event) noexcept override {
    forward([&](auto& w) {
      // The braces fill CandidatePairChangeEvent by position, so this order must follow the
      // struct's. Swapping local and remote would still compile.
      w.on_ice_selected_candidate_pair_changed({std::make_shared<Candidate>(event.local),
                                                std::make_shared<Candidate>(event.remote), event.last_data_received_ms,
                                                event.reason, event.estimated_disconnected_time_ms});
    });
  }
  void on_add_track(std::shared_ptr<engine::RtpReceiver> receiver,
                    const std::vector<std::shared_ptr<engine::MediaStream>>& streams) noexcept override {
    // The receiver wrapper needs a share of the connection, so that is taken before forwarding.
    // Once the holder is being destroyed the lock fails, and the event is dropped rather than
    // delivered with a receiver that has no connection behind it. Otherwise the local share keeps
    // the holder alive until the handler returns.
    auto connection = engine_connection();
    if (!connection) return;
    forward([&](auto& w) {
      std::vector<std::shared_ptr<MediaStream>> wrapped;
      for (const auto& stream : streams) wrapped.push_back(std::make_shared<MediaStream>(runtime_, stream));
      w.on_add_track(std::make_shared<RtpReceiver>(runtime_, receiver, connection), std::move(wrapped));
    });
  }
  void on_track(std::shared_ptr<engine::RtpTransceiver> transceiver) noexcept override {
    auto connection = engine_connection();
    if (!connection) return;
    forward([&](auto& w) { w.on_track(std::make_shared<RtpTransceiver>(runtime_, transceiver, connection)); });
  }
  void on_remove_track(std::shared_ptr<engine::RtpReceiver> receiver) noexcept override {
    auto connection = engine_connection();
    if (!connection) return;
    forward([&](auto& w) { w.on_remove_track(std::make_shared<RtpReceiver>(runtime_, receiver, connection)); });
  }
  void on_interesting_usage(int pattern) noexcept override {
    forward([&](auto& w) { w.on_interesting_usage(pattern); });
  }

 private:
  // Copies the shared pointer under the lock and makes the call after releasing it. A handler may
  // therefore destroy the PeerConnection, whose destructor takes the same mutex in detach();
  // holding the lock through the call would deadlock there. It also means detach() does not wait
  // for a running handler, which may finish after detach() has returned.
  template <typename F>
  void forward(F&& call) {
    std::shared_ptr<PeerConnectionObserverWrapper> wrapper;
    {
      std::lock_guard lock(mutex_);
      wrapper = wrapper_;
    }
    if (wrapper) call(*wrapper);
  }
  std::shared_ptr<engine::PeerConnection> engine_connection() const;

  std::shared_ptr<RtcRuntime> runtime_;
  // Weak because EngineConnection owns the Relay: a strong pointer back would form a cycle, and
  // neither would ever be freed.
  std::weak_ptr<EngineConnection> connection_;
  std::mutex mutex_;
  std::shared_ptr<PeerConnectionObserverWrapper> wrapper_;  // guarded by mutex_
};

// The engine connection together with its observer. Bridge senders,
// receivers and transceivers keep the engine connection alive through this
// holder, so the observer outlives every event the connection raises; the
// observer itself goes on the signaling thread, after any event running there.
struct PeerConnection::EngineConnection {
  // This share keeps the signaling thread reachable for the destructor, even when the holder
  // outlives the PeerConnection. create() fills the three members by position, so their order
  // matters.
  std::shared_ptr<RtcRuntime> runtime;
  std::shared_ptr<Relay> relay;
  std::shared_ptr<engine::PeerConnection> connection;

  // Runs on whichever thread drops the last share, be it the PeerConnection's or that of a sender,
  // receiver or transceiver wrapper.
  ~EngineConnection() {
    // The engine was given the Relay as a raw pointer, so its connection is released while the
    // Relay still exists.
    connection.reset();
    // Moves this holder's share of the Relay into the task, whose body is empty because letting go
    // of the capture is its whole job.
    runtime->signaling_thread()->post([relay = std::move(relay)] {});
  }
};

// The result points at the engine connection but counts on the holder, so keeping it also keeps
// the Relay. Returning holder->connection itself could keep the engine object alive without the
// observer it calls.
std::shared_ptr<engine::PeerConnection> PeerConnection::Relay::engine_connection() const {
  auto holder = connection_.lock();
  if (!holder) return nullptr;
  return {holder, holder->connection.get()};
}

std::shared_ptr<PeerConnection> PeerConnection::create(std::shared_ptr<RtcRuntime> runtime,
                                                       std::shared_ptr<engine::PeerConnectionFactory> factory,
                                                       const RtcConfiguration& configuration,
                                                       std::unique_ptr<PeerConnectionObserverWrapper> observer) {
  engine::logging::log(engine::LoggingSeverity::Verbose, kPeerConnectionFile, "PeerConnection::PeerConnection()");
  auto relay = std::make_shared<Relay>(runtime, std::move(observer));
  // The engine receives only a raw pointer; the local share keeps the Relay alive until the holder
  // takes one of its own.
  auto created = factory->create_peer_connection(to_native_rtc_configuration(configuration), relay.get());
  // On refusal the Relay is released on return, and the observer with it. The caller sees only
  // null.
  if (!created) {
    engine::logging::log(engine::LoggingSeverity::Error, kPeerConnectionFile, "Failed to create peer connection: {}",
                         created.error().message());
    return nullptr;
  }
  auto connection = std::shared_ptr<EngineConnection>(new EngineConnection{runtime, relay, std::move(*created)});
  relay->attach(connection);
  return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(runtime), std::move(factory), connection));
}

// Members are initialised in declaration order, and connection_ is declared before engine_, so
// engine_ can be built from the member. The parameter has already been moved from by then.
PeerConnection::PeerConnection(std::shared_ptr<RtcRuntime> runtime,
                               std::shared_ptr<engine::PeerConnectionFactory> factory,
                               std::shared_ptr<EngineConnection> connection)
    : runtime_(std::move(runtime)),
      factory_(std::move(factory)),
      connection_(std::move(connection)),
      engine_(connection_, connection_->connection.get()) {}

PeerConnection::~PeerConnection() {
  engine::logging::log(engine::LoggingSeverity::Verbose, kPeerConnectionFile, "PeerConnection::~PeerConnection()");
  // Kept locally because connection_ is null by the time detach() is called.
  auto relay = connection_->relay;
  // engine_ and connection_ share one count, so both must go before the holder can. Detaching last
  // leaves the observer in place while the connection is let go, so events raised during teardown
  // can still reach it. If a wrapper elsewhere still holds the connection, it lives on, but its
  // later events are dropped.
  engine_.reset();
  connection_.reset();
  relay->detach();
}

void PeerConnection::create_offer(const RtcOfferAnswerOptions& options, std::unique_ptr<PeerContext> context,
                                  CreateSdpSuccess on_success, CreateSdpError on_error) {
  // The context and both callbacks move into the observer, and nothing about the pending operation
  // is stored in this object.
  engine_->create_offer(
      std::make_shared<NativeCreateSdpObserver>(std::move(context), std::move(on_success), std::move(on_error)),
      to_native_options(options));
}

void PeerConnection::create_answer(const RtcOfferAnswerOptions& options, std::unique_ptr<PeerContext> context,
                                   CreateSdpSuccess on_success, CreateSdpError on_error) {
  engine_->create_answer(
      std::make_shared<NativeCreateSdpObserver>(std::move(context), std::move(on_success), std::move(on_error)),
      to_native_options(options));
}

void PeerConnection::set_local_description(std::unique_ptr<SessionDescription> description,
                                           std::unique_ptr<PeerContext> context, SdpCompletion on_complete) {
  // The engine gets its own clone, and the caller's wrapper is destroyed when this returns. The
  // description must not be null, since it is dereferenced here.
  engine_->set_local_description(description->engine_description().clone(),
                                 std::make_shared<NativeSetSdpObserver>(std::move(context), std::move(on_complete)));
}

void PeerConnection::set_remote_description(std::unique_ptr<SessionDescription> description,
                                            std::unique_ptr<PeerContext> context, SdpCompletion on_complete) {
  engine_->set_remote_description(description->engine_description().clone(),
                                  std::make_shared<NativeSetSdpObserver>(std::move(context), std::move(on_complete)));
}

void PeerConnection::add_ice_candidate(const std::shared_ptr<IceCandidate>& candidate,
                                       std::unique_ptr<PeerContext> context, SdpCompletion on_complete) {
  // The engine may copy its completion: the context sits in one shared holder.
  auto held = std::make_shared<std::unique_ptr<PeerContext>>(std::move(context));
  engine_->add_ice_candidate(candidate->take(),
                             [held, on_complete = std::move(on_complete)](engine::RtcErrorOr<void> result) noexcept {
                               on_complete(std::move(*held), to_completion_error(result));
                             });
}

std::expected<std::shared_ptr<RtpTransceiver>, RtcError> PeerConnection::add_transceiver(
    const std::shared_ptr<MediaStreamTrack>& track, RtpTransceiverInit init) {
  auto added = engine_->add_transceiver(track->engine_track(), to_native_rtp_transceiver_init(init));
  if (!added) return std::unexpected(to_rtc_error(added.error()));
  // The wrapper receives engine_, which counts on the holder, so a transceiver kept by the caller
  // keeps the engine connection and its Relay alive after this PeerConnection is gone.
  return std::make_shared<RtpTransceiver>(runtime_, std::move(*added), engine_);
}

std::expected<std::shared_ptr<RtpTransceiver>, RtcError> PeerConnection::add_transceiver_for_media(
    std::int32_t media_type, RtpTransceiverInit init) {
  auto added =
      engine_->add_transceiver(static_cast<engine::MediaType>(media_type), to_native_rtp_transceiver_init(init));
  if (!added) return std::unexpected(to_rtc_error(added.error()));
  return std::make_shared<RtpTransceiver>(runtime_, std::move(*added), engine_);
}

// Wrappers are made anew on each call: two calls give different RtpSender objects for the same
// engine sender, so they cannot be matched by pointer.
std::vector<std::shared_ptr<RtpSender>> PeerConnection::senders() const {
  std::vector<std::shared_ptr<RtpSender>> out;
  for (auto& sender : engine_->senders()) out.push_back(std::make_shared<RtpSender>(runtime_, sender, engine_));
  return out;
}

std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::transceivers() const {
  std::vector<std::shared_ptr<RtpTransceiver>> out;
  for (auto& transceiver : engine_->transceivers())
    out.push_back(std::make_shared<RtpTransceiver>(runtime_, transceiver, engine_));
  return out;
}

std::expected<void, RtcError> PeerConnection::remove_track(const std::shared_ptr<RtpSender>& sender) {
  // Unwraps to the engine's sender, so a wrapper from an earlier senders() call serves as well as
  // a new one.
  return to_result(engine_->remove_track(sender->engine_object()));
}

std::expected<std::shared_ptr<DataChannel>, RtcError> PeerConnection::create_data_channel(const std::string& label,
                                                                                          const DataChannelInit& init) {
  auto created = engine_->create_data_channel(label, to_native_data_channel_init(init));
  if (!created) return std::unexpected(to_rtc_error(created.error()));
  // Unlike a sender or transceiver, the channel's wrapper is not handed a share of the engine
  // connection.
  return std::make_shared<DataChannel>(runtime_, std::move(*created));
}

// The native configuration is built from scratch, with nothing merged from the one given at
// creation, so callers pass the full set of values they want.
std::expected<void, RtcError> PeerConnection::set_configuration(const RtcConfiguration& configuration) {
  return to_result(engine_->set_configuration(to_native_rtc_configuration(configuration)));
}

std::unique_ptr<SessionDescription> PeerConnection::current_local_description() const {
  auto description = engine_->current_local_description();
  // Tested before wrapping, so that a missing description comes back as null and not as a
  // SessionDescription around nothing.
  return description ? std::make_unique<SessionDescription>(std::move(description)) : nullptr;
}

std::unique_ptr<SessionDescription> PeerConnection::current_remote_description() const {
  auto description = engine_->current_remote_description();
  return description ? std::make_unique<SessionDescription>(std::move(description)) : nullptr;
}

std::int32_t PeerConnection::signaling_state() const { return static_cast<std::int32_t>(engine_->signaling_state()); }

std::int32_t PeerConnection::connection_state() const {
  return static_cast<std::int32_t>(engine_->peer_connection_state());
}

// Releases nothing here: the observer stays attached until the destructor detaches it.
void PeerConnection::close() { engine_->close(); }

}  // namespace kest::rtc::bridge
