#pragma once
// Bridge peer connections: the owner of one engine peer connection and the
// relay of its events to the typed side's observer. Operations may be called
// from any thread; events and completions come on the engine's signaling
// thread, and a failure escaping the typed side's handlers ends the process
// (they are called from noexcept relays), never reaching the engine.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/peer_connection.hpp"
#include "rtc/bridge/data_channel.hpp"
#include "rtc/bridge/jsep.hpp"
#include "rtc/bridge/records.hpp"

namespace kest::rtc::bridge {

class MediaStream;
class MediaStreamTrack;
class RtcRuntime;
class RtpReceiver;
class RtpSender;
class RtpTransceiver;

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

struct RtcConfiguration {
  std::vector<IceServer> ice_servers;
  std::int32_t continual_gathering_policy = 0;  // 0 gather once, 1 continually
  std::int32_t ice_transport_type = 3;          // 0 none, 1 relay, 2 no host, 3 all
  bool enable_sctp_snap = false;
};

engine::RtcConfiguration to_native_rtc_configuration(const RtcConfiguration& configuration);

struct RtcOfferAnswerOptions {
  std::int32_t offer_to_receive_video = -1;
  std::int32_t offer_to_receive_audio = -1;
  bool voice_activity_detection = true;
  bool ice_restart = false;
  bool use_rtp_mux = true;
  bool raw_packetization_for_video = false;
  std::int32_t num_simulcast_layers = 1;
  bool use_obsolete_sctp_sdp = false;
};

struct CandidatePairChangeEvent {
  std::shared_ptr<Candidate> local;
  std::shared_ptr<Candidate> remote;
  std::int64_t last_data_received_ms = 0;
  std::string reason;
  std::int64_t estimated_disconnected_time_ms = 0;
};

// The typed side's receiver of a connection's events; states are the
// engine's numbers. The connection owns it and releases it when destroyed.
class PeerConnectionObserverWrapper {
 public:
  virtual ~PeerConnectionObserverWrapper() = default;
  virtual void on_signaling_change(std::int32_t state) = 0;
  virtual void on_add_stream(std::shared_ptr<MediaStream> stream) = 0;
  virtual void on_data_channel(std::shared_ptr<DataChannel> channel) = 0;
  virtual void on_renegotiation_needed() = 0;
  virtual void on_negotiation_needed_event(std::uint32_t event_id) = 0;
  virtual void on_ice_connection_change(std::int32_t state) = 0;
  virtual void on_standardized_ice_connection_change(std::int32_t state) = 0;
  virtual void on_connection_change(std::int32_t state) = 0;
  virtual void on_ice_gathering_change(std::int32_t state) = 0;
  virtual void on_ice_candidate(std::shared_ptr<IceCandidate> candidate) = 0;
  virtual void on_ice_candidate_error(std::string address, std::int32_t port, std::string url, std::int32_t error_code,
                                      std::string error_text) = 0;
  virtual void on_ice_candidates_removed(std::vector<std::shared_ptr<Candidate>> candidates) = 0;
  virtual void on_ice_connection_receiving_change(bool receiving) = 0;
  virtual void on_ice_selected_candidate_pair_changed(CandidatePairChangeEvent event) = 0;
  virtual void on_add_track(std::shared_ptr<RtpReceiver> receiver,
                            std::vector<std::shared_ptr<MediaStream>> streams) = 0;
  virtual void on_track(std::shared_ptr<RtpTransceiver> transceiver) = 0;
  virtual void on_remove_track(std::shared_ptr<RtpReceiver> receiver) = 0;
  virtual void on_interesting_usage(std::int32_t usage_pattern) = 0;
};

// The typed side's context of one asynchronous operation; the bridge only
// carries it and hands it back, once, with the completion.
class PeerContext {
 public:
  virtual ~PeerContext() = default;
};

using CreateSdpSuccess = std::function<void(std::unique_ptr<PeerContext>, std::unique_ptr<SessionDescription>)>;
using CreateSdpError = std::function<void(std::unique_ptr<PeerContext>, RtcError)>;
// Type NONE for success.
using SdpCompletion = std::function<void(std::unique_ptr<PeerContext>, RtcError)>;

class PeerConnection {
 public:
  static constexpr const char* type_name = "PeerConnection";

  // The factory's way in: makes the engine connection with `observer` as
  // the receiver of its events; null (and the engine's reason in the log)
  // when the engine refuses.
  static std::shared_ptr<PeerConnection> create(std::shared_ptr<RtcRuntime> runtime,
                                                std::shared_ptr<engine::PeerConnectionFactory> factory,
                                                const RtcConfiguration& configuration,
                                                std::unique_ptr<PeerConnectionObserverWrapper> observer);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void create_offer(const RtcOfferAnswerOptions& options, std::unique_ptr<PeerContext> context,
                    CreateSdpSuccess on_success, CreateSdpError on_error);
  void create_answer(const RtcOfferAnswerOptions& options, std::unique_ptr<PeerContext> context,
                     CreateSdpSuccess on_success, CreateSdpError on_error);
  void set_local_description(std::unique_ptr<SessionDescription> description, std::unique_ptr<PeerContext> context,
                             SdpCompletion on_complete);
  void set_remote_description(std::unique_ptr<SessionDescription> description, std::unique_ptr<PeerContext> context,
                              SdpCompletion on_complete);
  // Takes the engine candidate out of `candidate`; adding it a second time
  // hands the engine none, which it refuses through the completion.
  void add_ice_candidate(const std::shared_ptr<IceCandidate>& candidate, std::unique_ptr<PeerContext> context,
                         SdpCompletion on_complete);

  std::expected<std::shared_ptr<RtpTransceiver>, RtcError> add_transceiver(
      const std::shared_ptr<MediaStreamTrack>& track, RtpTransceiverInit init);
  // 0 audio, 1 video.
  std::expected<std::shared_ptr<RtpTransceiver>, RtcError> add_transceiver_for_media(std::int32_t media_type,
                                                                                     RtpTransceiverInit init);
  std::vector<std::shared_ptr<RtpSender>> senders() const;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const;
  std::expected<void, RtcError> remove_track(const std::shared_ptr<RtpSender>& sender);
  std::expected<std::shared_ptr<DataChannel>, RtcError> create_data_channel(const std::string& label,
                                                                            const DataChannelInit& init);
  std::expected<void, RtcError> set_configuration(const RtcConfiguration& configuration);

  // Copies; null when there is none yet.
  std::unique_ptr<SessionDescription> current_local_description() const;
  std::unique_ptr<SessionDescription> current_remote_description() const;
  std::int32_t signaling_state() const;
  std::int32_t connection_state() const;
  void close();

 private:
  class Relay;
  struct EngineConnection;

  PeerConnection(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<engine::PeerConnectionFactory> factory,
                 std::shared_ptr<EngineConnection> connection);

  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<engine::PeerConnectionFactory> factory_;
  std::shared_ptr<EngineConnection> connection_;
  // The engine connection, sharing connection_'s count.
  std::shared_ptr<engine::PeerConnection> engine_;
};

}  // namespace kest::rtc::bridge
