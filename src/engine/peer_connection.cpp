/*
 * Drives one webrtcbin inside its own pipeline and turns its states into observer calls.
 * initialize() has to succeed before the connection is used: it builds the elements, applies the
 * configuration, connects the signals and then starts the pipeline. States are read back from
 * webrtcbin and compared with the values last told, so the observer hears of differences. close()
 * and the destructor both go through teardown(), and closed_ then makes new channels and
 * configurations fail. mutex_ guards the stored configuration, the data channel list and the
 * unlinked senders.
 */
#include "engine/peer_connection.hpp"

#include <gst/webrtc/webrtc.h>

#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/peer_connection_factory.hpp"
#include "engine/process_exit.hpp"
#include "engine/thread.hpp"

// The connection's life, configuration, states and data channels; its other
// jobs live in peer_connection_signals.cpp (webrtcbin's signals),
// peer_connection_descriptions.cpp and peer_connection_transceivers.cpp.

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionFile = "peer_connection.cpp";

// Maps by name, where the other three states are cast by number. Stable is also the answer for a
// value not listed here.
SignalingState signaling_from_native(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePrAnswer;
    default:
      return SignalingState::Stable;
  }
}

// Sets a URL's user and password for webrtcbin's turn-server form.
std::string turn_url(const std::string& url, const IceServer& server) {
  auto colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  auto query = rest.find('?');
  std::string host = rest.substr(0, query);
  std::string params = query == std::string::npos ? "" : rest.substr(query);
  // Escaping keeps a ":", "@" or "/" in the user or password from being read as a separator of the
  // URL.
  return scheme + "://" + gst::take(g_uri_escape_string(server.username.c_str(), nullptr, FALSE)) + ":" +
         gst::take(g_uri_escape_string(server.password.c_str(), nullptr, FALSE)) + "@" + host + params;
}

// A jitter buffer holds the first packet of a stream for its whole latency
// before it lets anything through, which delays every stream's first frame
// (and a joining user's first picture) by that much. Started by a few
// packets in order instead, it keeps the latency for what it is for: waiting
// for late and retransmitted packets.
constexpr guint kJitterBufferStartPackets = 2;

// RTCP's budget in bit/s. GStreamer sizes it from a session bandwidth that it
// leaves at 64 kbit/s, which spaces reports about 0.4 s apart; feedback may go
// early only once per report interval, so most NACKs waited for the next
// report and their retransmissions came after the jitter buffer had given the
// packets up. With this budget reports (and so NACKs) go out every 50 ms or so.
constexpr double kRtcpBitsPerSecond = 20'000;

// Called by rtpbin for each jitter buffer it makes. It uses nothing of the PeerConnection, so it
// is connected without user data and needs no check that the connection is still alive.
void on_new_jitter_buffer(GstElement* rtpbin, GstElement* jitter_buffer, guint session_id, guint, gpointer) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitter_buffer), "faststart-min-packets"))
    g_object_set(jitter_buffer, "faststart-min-packets", kJitterBufferStartPackets, nullptr);
  // Lost packets are asked for once a later one shows the gap, as libwebrtc
  // does; the jitter buffer's own guess of when the next packet is due asks
  // for packets that a sender of uneven frames has not sent yet.
  g_object_set(jitter_buffer, "rtx-next-seqnum", FALSE, nullptr);
  GstElement* session = nullptr;
  // The signal hands out a reference to the session, which is released below; without a session
  // the jitter buffer's own settings still stand.
  g_signal_emit_by_name(rtpbin, "get-session", session_id, &session);
  if (!session) return;
  // Despite its name the property takes an absolute rate when the value is not below 1.
  g_object_set(session, "rtcp-fraction", kRtcpBitsPerSecond, nullptr);
  gst_object_unref(session);
}

}  // namespace

RtcError PeerConnection::closed_error() {
  return RtcError(RtcErrorType::InvalidState, "The peer connection is closed");
}

RtcError PeerConnection::ending_error() { return RtcError(RtcErrorType::InvalidState, "The program is ending"); }

// Creates no GStreamer element yet; initialize() does that, because it can report a failure.
PeerConnection::PeerConnection(std::shared_ptr<PeerConnectionFactory> factory, PeerConnectionObserver* observer)
    : factory_(std::move(factory)), observer_(observer) {
  logging::log(LoggingSeverity::Verbose, kPeerConnectionFile, "PeerConnection::PeerConnection()");
}

// The observer is dropped first, so nothing that happens during the teardown reaches it. The
// pipeline is released last, once its threads have stopped and the signal handlers are gone. After
// a close() the teardown simply runs again.
PeerConnection::~PeerConnection() {
  logging::log(LoggingSeverity::Verbose, kPeerConnectionFile, "PeerConnection::~PeerConnection()");
  observer_ = nullptr;
  teardown();
  disconnect_signals();
  if (pipeline_) gst_object_unref(pipeline_);
}

// On failure the pipeline is left in place for the destructor to stop and release, so a connection
// that failed here is to be dropped, not initialized again.
RtcErrorOr<void> PeerConnection::initialize(const RtcConfiguration& configuration) {
  const auto hold = ExitHold::take();
  if (!hold) return std::unexpected(ending_error());
  pipeline_ = gst_pipeline_new(nullptr);
  webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtcbin_) {
    // The element has not been added to a bin yet, so no one else would release it.
    if (webrtcbin_) gst_object_unref(webrtcbin_);
    webrtcbin_ = nullptr;
    logging::log(LoggingSeverity::Error, kPeerConnectionFile,
                 "Failed to create peer connection: webrtcbin is not available");
    return rtc_error(RtcErrorType::InternalError, "webrtcbin is not available");
  }
  // The pipeline owns webrtcbin from here on; webrtcbin_ is a borrowed pointer, valid as long as
  // the pipeline.
  gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
  g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
    // Connected before the pipeline starts, so that the first jitter buffer gets the settings too.
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(on_new_jitter_buffer), nullptr);
    gst_object_unref(rtpbin);
  }

  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtcbin_, "ice-agent", &agent, nullptr);
  if (agent) {
    const auto& addresses = factory_->ice_local_addresses();
    if (!addresses.empty()) g_object_set(agent, "ice-tcp", FALSE, nullptr);
    // Naming addresses confines ICE to them; with an empty list the agent finds the local
    // addresses itself. One that is refused is logged and the rest are still tried.
    for (const auto& address : addresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(agent, "add-local-ip-address", address.c_str(), &added);
      if (!added) logging::log(LoggingSeverity::Warning, kPeerConnectionFile, "ICE cannot gather on {}", address);
    }
    gst_object_unref(agent);
  }
  if (auto configured = set_configuration(configuration); !configured) {
    logging::log(LoggingSeverity::Error, kPeerConnectionFile, "Failed to create peer connection: {}",
                 configured.error().message());
    return configured;
  }

  // Connected before the pipeline goes to PLAYING, so that no signal from its start is missed.
  connect_signals();
  watch_receiving();

  // A live pipeline may well answer "async" or "no preroll" here, so FAILURE alone counts as an
  // error.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    logging::log(LoggingSeverity::Error, kPeerConnectionFile,
                 "Failed to create peer connection: the pipeline does not start");
    return rtc_error(RtcErrorType::InternalError, "the pipeline does not start");
  }
  return {};
}

Thread* PeerConnection::signaling_thread() const { return factory_->signaling_thread(); }

MediaBranchFactory* PeerConnection::branch_factory(MediaType kind) const { return factory_->branch_factory(kind); }

// The observer and closed_ are tested inside the posted task, not here, because the connection may
// close between the request and its run. Each notification that is sent carries a new event id.
void PeerConnection::request_negotiation() {
  post([](PeerConnection& pc) {
    if (!pc.observer_ || pc.closed_) return;
    pc.observer_->on_renegotiation_needed();
    pc.observer_->on_negotiation_needed_event(++pc.negotiation_event_id_);
  });
}

// Reads the four states together and tells the observer those that differ from the last report.
// States passed through between two calls are not told: if ICE went from checking to connected to
// completed in the meantime, the observer hears of completed alone.
void PeerConnection::report_states() {
  if (!observer_ || closed_ || !webrtcbin_) return;
  GstWebRTCSignalingState signaling;
  GstWebRTCICEConnectionState ice;
  GstWebRTCPeerConnectionState connection;
  GstWebRTCICEGatheringState gathering;
  g_object_get(webrtcbin_, "signaling-state", &signaling, "ice-connection-state", &ice, "connection-state", &connection,
               "ice-gathering-state", &gathering, nullptr);
  if (auto s = signaling_from_native(signaling); told_signaling_ != s) {
    // Remembered before the call, so that a report made from within the callback does not tell the
    // same state twice. The three blocks below keep the same order.
    told_signaling_ = s;
    observer_->on_signaling_change(s);
  }
  // The cast needs IceConnectionState to number its values as GStreamer does; the same goes for
  // the connection and gathering states.
  if (auto s = static_cast<IceConnectionState>(ice); told_ice_ != s) {
    told_ice_ = s;
    observer_->on_ice_connection_change(s);
    observer_->on_standardized_ice_connection_change(s);
  }
  if (auto s = static_cast<PeerConnectionState>(connection); told_connection_ != s) {
    told_connection_ = s;
    observer_->on_connection_change(s);
  }
  if (auto s = static_cast<IceGatheringState>(gathering); told_gathering_ != s) {
    told_gathering_ = s;
    observer_->on_ice_gathering_change(s);
  }
}

// Checks the options, has webrtcbin make the native channel and wraps it in a DataChannel that
// both the caller and this connection hold. The label and protocol are passed on as C strings, so
// they end at the first null character.
RtcErrorOr<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label,
                                                                             const DataChannelInit& init) {
  if (closed_) return std::unexpected(closed_error());
  const auto hold = ExitHold::take();
  if (!hold) return std::unexpected(ending_error());
  // SCTP's partial reliability limits either the number of retransmissions or the lifetime of a
  // message. With neither set the channel is reliable.
  if (init.max_retransmits && init.max_retransmit_time)
    return rtc_error(RtcErrorType::InvalidParameter, "max_retransmits and max_retransmit_time cannot both be set");
  // A negotiated channel is not announced in-band, so both sides must already agree on the id: 0
  // and 65534 pass, -1 and 65535 are refused.
  if (init.negotiated && (init.id < 0 || init.id > 65534))
    return rtc_error(RtcErrorType::InvalidRange, "A negotiated data channel needs an id from 0 to 65534");
  GstStructure* options =
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, init.ordered, "protocol", G_TYPE_STRING,
                        init.protocol.c_str(), "negotiated", G_TYPE_BOOLEAN, init.negotiated, nullptr);
  if (init.max_retransmits) gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.max_retransmits, nullptr);
  if (init.max_retransmit_time)
    gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.max_retransmit_time, nullptr);
  // A negative id is left out, and webrtcbin then picks one.
  if (init.id >= 0) gst_structure_set(options, "id", G_TYPE_INT, init.id, nullptr);
  GstWebRTCDataChannel* native = nullptr;
  g_signal_emit_by_name(webrtcbin_, "create-data-channel", label.c_str(), options, &native);
  // The signal does not take the options, so they are freed here whether or not a channel came
  // back.
  gst_structure_free(options);
  if (!native) {
    auto error = RtcError(RtcErrorType::OperationErrorWithData, "webrtcbin refused the data channel " + label);
    error.set_error_detail(RtcErrorDetailType::DataChannelFailure);
    return std::unexpected(error);
  }
  auto channel = std::make_shared<DataChannel>(native, signaling_thread());
  gst_object_unref(native);
  channel->attach();
  std::lock_guard lock(mutex_);
  // Keeps the channel alive even if the caller lets go of it, and lets close() find it.
  data_channels_.push_back(channel);
  return channel;
}

// Applies the servers in order and stops at the first address it cannot use. configuration_ is
// replaced at the very end, so get_configuration() gives the last configuration that was accepted
// in full.
RtcErrorOr<void> PeerConnection::set_configuration(const RtcConfiguration& configuration) {
  if (closed_) return std::unexpected(closed_error());
  bool stun_set = false;
  for (const auto& server : configuration.servers) {
    for (const auto& url : server.urls) {
      if (url.starts_with("stun:") || url.starts_with("stuns:")) {
        // The first STUN address wins and later ones are passed over without an error. TURN
        // addresses are added one by one, so several can be in use.
        if (stun_set) continue;  // webrtcbin takes one STUN server
        g_object_set(webrtcbin_, "stun-server", ("stun://" + url.substr(url.find(':') + 1)).c_str(), nullptr);
        stun_set = true;
      } else if (url.starts_with("turn:") || url.starts_with("turns:")) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtcbin_, "add-turn-server", turn_url(url, server).c_str(), &added);
        if (!added) return rtc_error(RtcErrorType::SyntaxError, "Invalid TURN server address " + url);
      } else {
        return rtc_error(RtcErrorType::SyntaxError, "Invalid ICE server address " + url);
      }
    }
  }
  auto policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
  if (configuration.type == IceTransportsType::Relay)
    policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY;
  else if (configuration.type != IceTransportsType::All)
    logging::log(LoggingSeverity::Warning, kPeerConnectionFile,
                 "ICE transport type {} is not supported by webrtcbin 1.22; all candidates are used",
                 static_cast<int>(configuration.type));
  g_object_set(webrtcbin_, "ice-transport-policy", policy, nullptr);
  if (configuration.continual_gathering_policy == ContinualGatheringPolicy::GatherContinually)
    logging::log(LoggingSeverity::Info, kPeerConnectionFile,
                 "Continual gathering is not supported; candidates are gathered once");
  if (configuration.enable_sctp_snap)
    logging::log(LoggingSeverity::Info, kPeerConnectionFile,
                 "SCTP SNAP is not supported; the data channel uses the SCTP handshake");
  // The lock covers just the stored copy; the calls into webrtcbin above run without it.
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
  return {};
}

RtcConfiguration PeerConnection::get_configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

// Asks webrtcbin directly, so the answer can be ahead of what report_states() has told the
// observer. Once closed, or before the elements exist, the answer is Closed.
SignalingState PeerConnection::signaling_state() const {
  if (closed_ || !webrtcbin_) return SignalingState::Closed;
  GstWebRTCSignalingState state;
  g_object_get(webrtcbin_, "signaling-state", &state, nullptr);
  return signaling_from_native(state);
}

IceConnectionState PeerConnection::ice_connection_state() const {
  if (closed_ || !webrtcbin_) return IceConnectionState::Closed;
  GstWebRTCICEConnectionState state;
  g_object_get(webrtcbin_, "ice-connection-state", &state, nullptr);
  return static_cast<IceConnectionState>(state);
}

PeerConnectionState PeerConnection::peer_connection_state() const {
  if (closed_ || !webrtcbin_) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState state;
  g_object_get(webrtcbin_, "connection-state", &state, nullptr);
  return static_cast<PeerConnectionState>(state);
}

// Unlike the other getters this one does not test closed_, as the standard has no closed gathering
// state: after close() it still reads the element's value.
IceGatheringState PeerConnection::ice_gathering_state() const {
  if (!webrtcbin_) return IceGatheringState::Complete;
  GstWebRTCICEGatheringState state;
  g_object_get(webrtcbin_, "ice-gathering-state", &state, nullptr);
  return static_cast<IceGatheringState>(state);
}

// Closes the data channels while the transport still runs, then tears everything down. A second
// call returns at once, so the closing states are posted a single time by this method.
void PeerConnection::close() {
  if (closed_) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& channel : data_channels_) channel->close();
  }
  closed_ = true;
  teardown();
  // Told directly, since report_states() is silent once closed_ is set. The observer is tested
  // when the task runs, as it may be gone by then.
  post([](PeerConnection& pc) {
    if (!pc.observer_) return;
    pc.observer_->on_signaling_change(SignalingState::Closed);
    pc.observer_->on_ice_connection_change(IceConnectionState::Closed);
    pc.observer_->on_standardized_ice_connection_change(IceConnectionState::Closed);
    pc.observer_->on_connection_change(PeerConnectionState::Closed);
  });
}

// Can run twice, from close() and again from the destructor: what it releases is cleared or set to
// null on the first run, and the remaining steps can be repeated.
void PeerConnection::teardown() {
  closed_ = true;
  {
    std::lock_guard lock(mutex_);
    // The map holds a reference to each of these elements, given up here before the entries go.
    for (auto& entry : unlinked_senders_) gst_object_unref(entry.second);
    unlinked_senders_.clear();
  }
  for (const auto& t : transceivers()) {
    // Senders let go of their tracks while the pipeline still runs; the receivers' tracks stay
    // with whoever holds them, but read as ended.
    t->sender()->set_track(nullptr);
    t->receiver()->track()->set_state(TrackState::Ended);
  }
  if (receive_watch_) {
    // Cancels the pending clock wait before its reference is dropped; the null keeps a second run
    // from releasing it again.
    gst_clock_id_unschedule(receive_watch_);
    gst_clock_id_unref(receive_watch_);
    receive_watch_ = nullptr;
  }
  // Stops webrtcbin's threads and the streaming threads: no callback runs
  // after this returns.
  if (pipeline_) gst::stop_pipeline(pipeline_);
}

}  // namespace kest::engine
