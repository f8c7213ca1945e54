#pragma once
// A peer connection over GStreamer's webrtcbin. Operations may be called from
// any thread; observer events and completions come on the signaling thread.
// webrtcbin's callbacks only post work there and never wait for it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/bandwidth_estimator.hpp"
#include "engine/data_channel.hpp"
#include "engine/error.hpp"
#include "engine/logging.hpp"
#include "engine/media_branch.hpp"
#include "engine/media_stream.hpp"
#include "engine/receive_gate.hpp"
#include "engine/rtp_transceiver.hpp"
#include "engine/session_description.hpp"
#include "engine/withdrawn_ssrcs.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPromise GstPromise;

namespace kest::engine {

class PeerConnectionFactory;
class Thread;

enum class SignalingState {
  Stable = 0,
  HaveLocalOffer,
  HaveLocalPrAnswer,
  HaveRemoteOffer,
  HaveRemotePrAnswer,
  Closed
};
enum class IceGatheringState { New = 0, Gathering, Complete };
enum class PeerConnectionState { New = 0, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New = 0, Checking, Connected, Completed, Failed, Disconnected, Closed };

enum class IceTransportsType { None = 0, Relay = 1, NoHost = 2, All = 3 };
enum class ContinualGatheringPolicy { GatherOnce = 0, GatherContinually = 1 };

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

struct RtcConfiguration {
  std::vector<IceServer> servers;
  IceTransportsType type = IceTransportsType::All;
  ContinualGatheringPolicy continual_gathering_policy = ContinualGatheringPolicy::GatherOnce;
  bool enable_sctp_snap = false;
};

struct OfferAnswerOptions {
  int offer_to_receive_video = -1;
  int offer_to_receive_audio = -1;
  bool voice_activity_detection = true;
  bool ice_restart = false;
  bool use_rtp_mux = true;
  bool raw_packetization_for_video = false;
  int num_simulcast_layers = 1;
  bool use_obsolete_sctp_sdp = false;
};

class CreateSessionDescriptionObserver {
 public:
  virtual ~CreateSessionDescriptionObserver() = default;
  virtual void on_success(std::unique_ptr<SessionDescription> description) = 0;
  virtual void on_failure(RtcError error) = 0;
};

class SetLocalDescriptionObserver {
 public:
  virtual ~SetLocalDescriptionObserver() = default;
  virtual void on_set_local_description_complete(RtcErrorOr<void> result) = 0;
};

class SetRemoteDescriptionObserver {
 public:
  virtual ~SetRemoteDescriptionObserver() = default;
  virtual void on_set_remote_description_complete(RtcErrorOr<void> result) = 0;
};

struct CandidatePairChangeEvent {
  Candidate local;
  Candidate remote;
  int64_t last_data_received_ms = 0;
  std::string reason;
  int64_t estimated_disconnected_time_ms = 0;
};

// Events of a connection, in the order of their declaration. Events that
// webrtcbin does not report (candidate errors, removed candidates, the
// selected pair, the receiving flag) are never raised.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void on_signaling_change(SignalingState) {}
  virtual void on_add_stream(std::shared_ptr<MediaStream>) {}
  virtual void on_remove_stream(std::shared_ptr<MediaStream>) {}
  virtual void on_data_channel(std::shared_ptr<DataChannel>) {}
  virtual void on_renegotiation_needed() {}
  virtual void on_negotiation_needed_event(uint32_t) {}
  virtual void on_ice_connection_change(IceConnectionState) {}
  virtual void on_standardized_ice_connection_change(IceConnectionState) {}
  virtual void on_connection_change(PeerConnectionState) {}
  virtual void on_ice_gathering_change(IceGatheringState) {}
  virtual void on_ice_candidate(const IceCandidate&) {}
  virtual void on_ice_candidate_error(const std::string&, int, const std::string&, int, const std::string&) {}
  virtual void on_ice_candidates_removed(const std::vector<Candidate>&) {}
  virtual void on_ice_connection_receiving_change(bool) {}
  virtual void on_ice_selected_candidate_pair_changed(const CandidatePairChangeEvent&) {}
  virtual void on_add_track(std::shared_ptr<RtpReceiver>, const std::vector<std::shared_ptr<MediaStream>>&) {}
  virtual void on_track(std::shared_ptr<RtpTransceiver>) {}
  virtual void on_remove_track(std::shared_ptr<RtpReceiver>) {}
  virtual void on_interesting_usage(int) {}
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  using AddIceCandidateCallback = std::function<void(RtcErrorOr<void>)>;

  // Use PeerConnectionFactory::create_peer_connection.
  PeerConnection(std::shared_ptr<PeerConnectionFactory> factory, PeerConnectionObserver* observer);
  ~PeerConnection();
  RtcErrorOr<void> initialize(const RtcConfiguration& configuration);

  void create_offer(std::shared_ptr<CreateSessionDescriptionObserver> observer, const OfferAnswerOptions& options);
  void create_answer(std::shared_ptr<CreateSessionDescriptionObserver> observer, const OfferAnswerOptions& options);
  void set_local_description(std::unique_ptr<SessionDescription> description,
                             std::shared_ptr<SetLocalDescriptionObserver> observer);
  void set_remote_description(std::unique_ptr<SessionDescription> description,
                              std::shared_ptr<SetRemoteDescriptionObserver> observer);
  void add_ice_candidate(std::unique_ptr<IceCandidate> candidate, AddIceCandidateCallback callback);

  // A sender of the kind whose track was removed takes the track on its own
  // section (its direction set from `init`); otherwise a section is added.
  RtcErrorOr<std::shared_ptr<RtpTransceiver>> add_transceiver(std::shared_ptr<MediaStreamTrack> track,
                                                              const RtpTransceiverInit& init);
  RtcErrorOr<std::shared_ptr<RtpTransceiver>> add_transceiver(MediaType kind, const RtpTransceiverInit& init);
  RtcErrorOr<std::shared_ptr<RtpSender>> add_track(std::shared_ptr<MediaStreamTrack> track,
                                                   const std::vector<std::string>& stream_ids);
  RtcErrorOr<void> remove_track(const std::shared_ptr<RtpSender>& sender);
  std::vector<std::shared_ptr<RtpSender>> senders() const;
  std::vector<std::shared_ptr<RtpReceiver>> receivers() const;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const;

  RtcErrorOr<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label, const DataChannelInit& init);

  RtcErrorOr<void> set_configuration(const RtcConfiguration& configuration);
  RtcConfiguration get_configuration() const;

  std::unique_ptr<SessionDescription> local_description() const;
  std::unique_ptr<SessionDescription> remote_description() const;
  std::unique_ptr<SessionDescription> current_local_description() const;
  std::unique_ptr<SessionDescription> current_remote_description() const;

  SignalingState signaling_state() const;
  IceConnectionState ice_connection_state() const;
  PeerConnectionState peer_connection_state() const;
  IceGatheringState ice_gathering_state() const;

  void close();

  // Received packets dropped because no receiver took them (removed or
  // unknown receivers, undecodable media).
  uint64_t dropped_packets() const;

  // Engine-internal: used by transceivers and senders.
  Thread* signaling_thread() const;
  MediaBranchFactory* branch_factory(MediaType kind) const;
  void request_negotiation();
  RtcErrorOr<void> replace_send_branch(RtpSender& sender, const RtpCodecCapability& codec);

 private:
  struct Signals;

  static RtcError closed_error();
  // Nothing is built once the program has begun to end.
  static RtcError ending_error();
  // peer_connection_signals.cpp: webrtcbin's signals and bus
  void connect_signals();
  void disconnect_signals();
  enum class DescriptionSlot { Local, Remote, CurrentLocal, CurrentRemote };

  std::unique_ptr<SessionDescription> description(DescriptionSlot slot) const;
  void post(std::function<void(PeerConnection&)> task);
  void create_description(bool offer, std::shared_ptr<CreateSessionDescriptionObserver> observer,
                          const OfferAnswerOptions& options);
  void set_description(bool local, std::unique_ptr<SessionDescription> description,
                       std::function<void(RtcErrorOr<void>)> complete);
  std::shared_ptr<RtpTransceiver> wrap_transceiver(GstWebRTCRTPTransceiver* native, MediaType kind);
  std::shared_ptr<RtpTransceiver> find_transceiver(GstWebRTCRTPTransceiver* native) const;
  void sync_transceivers();
  void adopt_offered_sections();
  void annotate_streams(SessionDescription& description) const;
  // Links the branches of new senders to webrtcbin; done when the next
  // description is made, so that codec preferences set before it choose the
  // branch's codec without a branch ever sending another codec's caps.
  void link_new_senders();
  // A sender whose track was removed takes a new track on its own section
  // instead of a new section growing per publish; null when there is none.
  RtcErrorOr<std::shared_ptr<RtpTransceiver>> reuse_sender(const std::shared_ptr<MediaStreamTrack>& track,
                                                           const RtpTransceiverInit& init);
  // webrtcbin's sink pad of a transceiver (a reference), or null.
  GstPad* send_pad(GstWebRTCRTPTransceiver* native) const;
  void on_pad_added(GstPad* pad);
  // What a withdrawn remote track held: its branch, and rtpbin's stream of
  // its SSRC with that stream's jitter buffer and threads.
  void release_received(RtpTransceiver& transceiver);
  void on_new_transceiver(GstWebRTCRTPTransceiver* native);
  void report_states();
  // Once a second: a receiver whose remote side says it sends but from which
  // nothing arrived for a while on a connected transport is logged.
  void watch_receiving();
  void check_receiving();
  // peer_connection_bandwidth.cpp: once a second, the video senders' rates
  // follow the bandwidth estimate from the transport-cc reports since.
  void estimate_bandwidth();
  // peer_connection_header_extensions.cpp: before an answer, each header
  // extension our senders write (transport-cc, audio level) takes the offer's
  // number (or none when the offer has none), for what this side receives
  // and sends.
  void number_header_extensions_as_offered();
  void teardown();
  void apply_ice_configuration(const RtcConfiguration& configuration);

  std::shared_ptr<PeerConnectionFactory> factory_;
  PeerConnectionObserver* observer_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtcbin_ = nullptr;
  RtcConfiguration configuration_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers_;
  std::vector<std::shared_ptr<DataChannel>> data_channels_;
  // One per receive pad webrtcbin ever added, for the life of the connection.
  std::vector<std::shared_ptr<ReceiveGate>> receive_gates_;
  const std::shared_ptr<WithdrawnSsrcs> withdrawn_ssrcs_ = std::make_shared<WithdrawnSsrcs>();
  std::vector<std::pair<std::shared_ptr<RtpSender>, GstPad*>> unlinked_senders_;
  std::atomic<bool> closed_{false};
  const std::string cname_ = create_random_uuid();
  uint32_t negotiation_event_id_ = 0;
  GstClockID receive_watch_ = nullptr;
  struct Quiet {
    uint64_t packets = 0;
    std::chrono::steady_clock::time_point since;
    bool logged = false;
  };
  std::map<const RtpReceiver*, Quiet> quiet_;  // signaling thread only
  std::optional<BandwidthEstimator> estimator_;  // signaling thread only
  std::shared_ptr<TransportFeedbackTally> feedback_ = std::make_shared<TransportFeedbackTally>();
  bool feedback_watched_ = false;  // signaling thread only
  // Last states told to the observer (signaling thread only).
  std::optional<SignalingState> told_signaling_;
  std::optional<IceConnectionState> told_ice_;
  std::optional<PeerConnectionState> told_connection_;
  std::optional<IceGatheringState> told_gathering_;
};

}  // namespace kest::engine
