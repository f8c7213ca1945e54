#include "engine/peer_connection.hpp"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "engine/logging.hpp"
#include "engine/peer_connection_factory.hpp"
#include "engine/rtp_caps.hpp"
#include "engine/thread.hpp"
#include "core/text/utf8.hpp"

namespace kest::engine {

namespace {

constexpr const char* kFile = "peer_connection.cpp";

RtcError closed_error() { return RtcError(RtcErrorType::InvalidState, "The peer connection is closed"); }

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

GstWebRTCSDPType to_native(SdpType type) {
  switch (type) {
    case SdpType::Offer:
      return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::PrAnswer:
      return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::Answer:
      return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::Rollback:
      return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  return GST_WEBRTC_SDP_TYPE_OFFER;
}

SdpType from_native(GstWebRTCSDPType type) {
  switch (type) {
    case GST_WEBRTC_SDP_TYPE_PRANSWER:
      return SdpType::PrAnswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER:
      return SdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK:
      return SdpType::Rollback;
    default:
      return SdpType::Offer;
  }
}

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

std::unique_ptr<SessionDescription> from_native(GstWebRTCSessionDescription* description) {
  if (!description) return nullptr;
  std::string text = take(gst_sdp_message_as_text(description->sdp));
  auto parsed = SessionDescription::parse(from_native(description->type), text);
  if (!parsed) {
    logging::log(LoggingSeverity::Error, kFile, "webrtcbin produced an unreadable description: {}",
                 parsed.error().message());
    return nullptr;
  }
  return std::move(*parsed);
}

struct PromiseReply {
  bool replied;
  const GstStructure* reply;  // may be null for a reply without content
};

// The reply of a promise whose change function runs: the promise is no longer
// pending there, so this wait returns at once.
PromiseReply promise_reply(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return {false, nullptr};
  return {true, gst_promise_get_reply(promise)};
}

RtcError reply_error(PromiseReply result, std::string_view operation) {
  if (!result.replied) return RtcError(RtcErrorType::InternalError, std::string(operation) + " was interrupted");
  const GstStructure* reply = result.reply;
  if (!reply) return {};
  GError* error = nullptr;
  if (gst_structure_has_field(reply, "error")) gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  if (!error) return {};
  RtcError out(RtcErrorType::InvalidParameter, text::valid_utf8(error->message));
  g_error_free(error);
  return out;
}

// Sets a URL's user and password for webrtcbin's turn-server form.
std::string turn_url(const std::string& url, const IceServer& server) {
  auto colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  auto query = rest.find('?');
  std::string host = rest.substr(0, query);
  std::string params = query == std::string::npos ? "" : rest.substr(query);
  return scheme + "://" + take(g_uri_escape_string(server.username.c_str(), nullptr, FALSE)) + ":" +
         take(g_uri_escape_string(server.password.c_str(), nullptr, FALSE)) + "@" + host + params;
}

}  // namespace

struct PeerConnection::Signals {
  static void negotiation_needed(GstElement*, PeerConnection* self) { self->request_negotiation(); }

  static void ice_candidate(GstElement*, guint mline, gchar* text, PeerConnection* self) {
    self->post([mline, text = std::string(text ? text : "")](PeerConnection& pc) {
      auto local = pc.local_description();
      std::string mid;
      if (local && mline < local->media().size()) mid = local->media()[mline].mid();
      auto candidate = IceCandidate::parse(mid, static_cast<int>(mline), text);
      if (!candidate) {
        logging::log(LoggingSeverity::Warning, kFile, "Dropping a local candidate: {}", candidate.error().message());
        return;
      }
      if (pc.observer_ && !pc.closed_) pc.observer_->on_ice_candidate(**candidate);
    });
  }

  static void state_changed(GObject*, GParamSpec*, PeerConnection* self) {
    self->post([](PeerConnection& pc) { pc.report_states(); });
  }

  static void data_channel(GstElement*, GstWebRTCDataChannel* channel, PeerConnection* self) {
    auto wrapper = std::make_shared<DataChannel>(channel, self->signaling_thread());
    wrapper->attach();
    {
      std::lock_guard lock(self->mutex_);
      self->data_channels_.push_back(wrapper);
    }
    self->post([wrapper](PeerConnection& pc) {
      if (pc.observer_ && !pc.closed_) pc.observer_->on_data_channel(wrapper);
    });
  }

  static void pad_added(GstElement*, GstPad* pad, PeerConnection* self) { self->on_pad_added(pad); }

  static void new_transceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, PeerConnection* self) {
    self->on_new_transceiver(transceiver);
  }

  static GstBusSyncReply bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
      // Elements added or removed on a live pipeline change its latency;
      // recomputing it must not happen on the streaming thread that posted.
      auto* self = static_cast<PeerConnection*>(data);
      self->factory_->network_thread()->post([weak = self->weak_from_this()] {
        if (auto pc = weak.lock()) gst_bin_recalculate_latency(GST_BIN(pc->pipeline_));
      });
      return GST_BUS_DROP;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, &debug);
      logging::log(LoggingSeverity::Error, kFile, "GStreamer error from {}: {}", GST_OBJECT_NAME(message->src),
                   error->message);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
      gst_message_parse_warning(message, &error, &debug);
      logging::log(LoggingSeverity::Warning, kFile, "GStreamer warning from {}: {}", GST_OBJECT_NAME(message->src),
                   error->message);
    }
    if (error) g_error_free(error);
    g_free(debug);
    return GST_BUS_DROP;
  }
};

PeerConnection::PeerConnection(std::shared_ptr<PeerConnectionFactory> factory, PeerConnectionObserver* observer)
    : factory_(std::move(factory)), observer_(observer) {
  logging::log(LoggingSeverity::Verbose, kFile, "PeerConnection::PeerConnection()");
}

PeerConnection::~PeerConnection() {
  logging::log(LoggingSeverity::Verbose, kFile, "PeerConnection::~PeerConnection()");
  observer_ = nullptr;
  teardown();
  if (webrtcbin_) g_signal_handlers_disconnect_matched(webrtcbin_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  if (pipeline_) gst_object_unref(pipeline_);
}

RtcError PeerConnection::initialize(const RtcConfiguration& configuration) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtcbin_) {
    if (webrtcbin_) gst_object_unref(webrtcbin_);
    webrtcbin_ = nullptr;
    logging::log(LoggingSeverity::Error, kFile, "Failed to create peer connection: webrtcbin is not available");
    return RtcError(RtcErrorType::InternalError, "webrtcbin is not available");
  }
  gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
  g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtcbin_, "ice-agent", &agent, nullptr);
  if (agent) {
    const auto& addresses = factory_->ice_local_addresses();
    if (!addresses.empty()) g_object_set(agent, "ice-tcp", FALSE, nullptr);
    for (const auto& address : addresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(agent, "add-local-ip-address", address.c_str(), &added);
      if (!added) logging::log(LoggingSeverity::Warning, kFile, "ICE cannot gather on {}", address);
    }
    gst_object_unref(agent);
  }
  auto error = set_configuration(configuration);
  if (!error.is_ok()) {
    logging::log(LoggingSeverity::Error, kFile, "Failed to create peer connection: {}", error.message());
    return error;
  }

  g_signal_connect(webrtcbin_, "on-negotiation-needed", G_CALLBACK(Signals::negotiation_needed), this);
  g_signal_connect(webrtcbin_, "on-ice-candidate", G_CALLBACK(Signals::ice_candidate), this);
  for (const char* property : {"notify::signaling-state", "notify::ice-connection-state", "notify::connection-state",
                               "notify::ice-gathering-state"})
    g_signal_connect(webrtcbin_, property, G_CALLBACK(Signals::state_changed), this);
  g_signal_connect(webrtcbin_, "on-data-channel", G_CALLBACK(Signals::data_channel), this);
  g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(Signals::pad_added), this);
  g_signal_connect(webrtcbin_, "on-new-transceiver", G_CALLBACK(Signals::new_transceiver), this);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, Signals::bus_message, this, nullptr);
  gst_object_unref(bus);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    logging::log(LoggingSeverity::Error, kFile, "Failed to create peer connection: the pipeline does not start");
    return RtcError(RtcErrorType::InternalError, "the pipeline does not start");
  }
  return {};
}

Thread* PeerConnection::signaling_thread() const { return factory_->signaling_thread(); }

MediaBranchFactory* PeerConnection::branch_factory(MediaType kind) const { return factory_->branch_factory(kind); }

void PeerConnection::post(std::function<void(PeerConnection&)> task) {
  signaling_thread()->post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void PeerConnection::request_negotiation() {
  post([](PeerConnection& pc) {
    if (!pc.observer_ || pc.closed_) return;
    pc.observer_->on_renegotiation_needed();
    pc.observer_->on_negotiation_needed_event(++pc.negotiation_event_id_);
  });
}

void PeerConnection::report_states() {
  if (!observer_ || closed_ || !webrtcbin_) return;
  GstWebRTCSignalingState signaling;
  GstWebRTCICEConnectionState ice;
  GstWebRTCPeerConnectionState connection;
  GstWebRTCICEGatheringState gathering;
  g_object_get(webrtcbin_, "signaling-state", &signaling, "ice-connection-state", &ice, "connection-state", &connection,
               "ice-gathering-state", &gathering, nullptr);
  if (auto s = signaling_from_native(signaling); told_signaling_ != s) {
    told_signaling_ = s;
    observer_->on_signaling_change(s);
  }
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

void PeerConnection::create_offer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                  const OfferAnswerOptions& options) {
  create_description(true, std::move(observer), options);
}

void PeerConnection::create_answer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                   const OfferAnswerOptions& options) {
  create_description(false, std::move(observer), options);
}

void PeerConnection::create_description(bool offer, std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                        const OfferAnswerOptions& options) {
  auto fail = [&](RtcError error) { post([observer, error](PeerConnection&) { observer->on_failure(error); }); };
  if (closed_) return fail(closed_error());
  if (options.ice_restart) {
    logging::log(LoggingSeverity::Warning, kFile, "ICE restart was asked for; webrtcbin 1.22 cannot restart ICE");
    return fail(RtcError(RtcErrorType::UnsupportedOperation, "ICE restart is not supported by this engine"));
  }
  if (options.num_simulcast_layers > 1)
    logging::log(LoggingSeverity::Warning, kFile, "{} simulcast layers were asked for; one layer is sent",
                 options.num_simulcast_layers);
  if (offer) {
    for (auto [kind, wanted] : {std::pair{MediaType::Video, options.offer_to_receive_video},
                                std::pair{MediaType::Audio, options.offer_to_receive_audio}}) {
      if (wanted <= 0 || !branch_factory(kind)) continue;
      auto existing = transceivers();
      if (std::none_of(existing.begin(), existing.end(), [kind](const auto& t) { return t->media_type() == kind; }))
        add_transceiver(kind, RtpTransceiverInit{RtpTransceiverDirection::RecvOnly});
    }
  }
  link_new_senders();
  struct Context {
    std::weak_ptr<PeerConnection> connection;
    Thread* thread;
    std::shared_ptr<CreateSessionDescriptionObserver> observer;
    bool offer;
  };
  auto* context = new Context{weak_from_this(), signaling_thread(), std::move(observer), offer};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* context = static_cast<Context*>(data);
        auto result = promise_reply(promise);
        const GstStructure* reply = result.reply;
        GstWebRTCSessionDescription* native = nullptr;
        const char* field = context->offer ? "offer" : "answer";
        if (reply && gst_structure_has_field(reply, field))
          gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &native, nullptr);
        auto description = from_native(native);
        if (native) gst_webrtc_session_description_free(native);
        RtcError error = reply_error(result, context->offer ? "Creating an offer" : "Creating an answer");
        if (error.is_ok() && !description)
          error = RtcError(RtcErrorType::InternalError, "webrtcbin gave no description");
        context->thread->post([connection = context->connection, observer = context->observer,
                               description = std::shared_ptr<SessionDescription>(std::move(description)), error] {
          auto pc = connection.lock();
          if (!pc) return;
          if (pc->closed_)
            observer->on_failure(closed_error());
          else if (!error.is_ok())
            observer->on_failure(error);
          else {
            auto out = description->clone();
            pc->annotate_streams(*out);
            observer->on_success(std::move(out));
          }
        });
      },
      context, [](gpointer data) { delete static_cast<Context*>(data); });
  g_signal_emit_by_name(webrtcbin_, offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
}

void PeerConnection::set_local_description(std::unique_ptr<SessionDescription> description,
                                           std::shared_ptr<SetLocalDescriptionObserver> observer) {
  set_description(true, std::move(description),
                  [observer](RtcError error) { observer->on_set_local_description_complete(std::move(error)); });
}

void PeerConnection::set_remote_description(std::unique_ptr<SessionDescription> description,
                                            std::shared_ptr<SetRemoteDescriptionObserver> observer) {
  set_description(false, std::move(description),
                  [observer](RtcError error) { observer->on_set_remote_description_complete(std::move(error)); });
}

void PeerConnection::set_description(bool local, std::unique_ptr<SessionDescription> description,
                                     std::function<void(RtcError)> complete) {
  auto fail = [&](RtcError error) { post([complete, error](PeerConnection&) { complete(error); }); };
  if (closed_) return fail(closed_error());
  if (!description) return fail(RtcError(RtcErrorType::InvalidParameter, "The description is missing"));
  if (description->type() == SdpType::Rollback)
    return fail(RtcError(RtcErrorType::UnsupportedOperation, "Rollback is not supported by this engine"));
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(description->to_string().c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return fail(RtcError(RtcErrorType::SyntaxError, "The description cannot be read by webrtcbin"));
  }
  GstWebRTCSessionDescription* native = gst_webrtc_session_description_new(to_native(description->type()), sdp);

  struct Context {
    std::weak_ptr<PeerConnection> connection;
    Thread* thread;
    std::function<void(RtcError)> complete;
    bool local;
  };
  auto* context = new Context{weak_from_this(), signaling_thread(), std::move(complete), local};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* context = static_cast<Context*>(data);
        RtcError error = reply_error(promise_reply(promise), "Setting a description");
        context->thread->post(
            [connection = context->connection, complete = context->complete, error, local = context->local] {
              auto pc = connection.lock();
              if (!pc) return;
              if (pc->closed_) return complete(closed_error());
              if (error.is_ok()) {
                if (!local) pc->adopt_offered_sections();
                pc->sync_transceivers();
                pc->report_states();
              }
              complete(error);
            });
      },
      context, [](gpointer data) { delete static_cast<Context*>(data); });
  g_signal_emit_by_name(webrtcbin_, local ? "set-local-description" : "set-remote-description", native, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(native);
}

void PeerConnection::add_ice_candidate(std::unique_ptr<IceCandidate> candidate, AddIceCandidateCallback callback) {
  auto finish = [&](RtcError error) {
    post([callback = std::move(callback), error](PeerConnection&) { callback(error); });
  };
  if (closed_) return finish(closed_error());
  if (!candidate) return finish(RtcError(RtcErrorType::InvalidParameter, "The candidate is missing"));
  auto remote = remote_description();
  if (!remote) return finish(RtcError(RtcErrorType::InvalidState, "The remote description was null"));
  int mline = candidate->sdp_mline_index();
  if (!candidate->sdp_mid().empty()) {
    auto index = remote->mline_index(candidate->sdp_mid());
    if (!index)
      return finish(RtcError(RtcErrorType::InvalidParameter, "No media section has the mid " + candidate->sdp_mid()));
    mline = *index;
  }
  if (mline < 0 || mline >= static_cast<int>(remote->media().size()))
    return finish(RtcError(RtcErrorType::InvalidRange, "The candidate's media line index is out of range"));
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(mline), candidate->to_string().c_str());
  // webrtcbin 1.22 reports no outcome for a candidate; it was handed over.
  finish({});
}

std::shared_ptr<RtpTransceiver> PeerConnection::find_transceiver(GstWebRTCRTPTransceiver* native) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : transceivers_)
    if (t->native() == native) return t;
  return nullptr;
}

std::shared_ptr<RtpTransceiver> PeerConnection::wrap_transceiver(GstWebRTCRTPTransceiver* native, MediaType kind) {
  std::lock_guard lock(mutex_);
  for (const auto& t : transceivers_)
    if (t->native() == native) return t;
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return nullptr;
  auto track = factory->create_remote_track(create_random_uuid());
  track->set_state(TrackState::Ended);
  auto transceiver = std::make_shared<RtpTransceiver>(
      native, kind, std::make_shared<RtpSender>(kind, std::vector<std::string>{}, weak_from_this()),
      std::make_shared<RtpReceiver>(kind, std::move(track), weak_from_this()), weak_from_this());
  transceivers_.push_back(transceiver);
  return transceiver;
}

void PeerConnection::on_new_transceiver(GstWebRTCRTPTransceiver* native) {
  // Transceivers that webrtcbin makes for a remote offer answer only with the
  // codecs this engine can receive, under the offer's payload types.
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(native, "kind", &kind, nullptr);
  MediaBranchFactory* factory = branch_factory(kind == GST_WEBRTC_KIND_AUDIO ? MediaType::Audio : MediaType::Video);
  if (!factory || kind == GST_WEBRTC_KIND_UNKNOWN) return;
  GstCaps* preferences = nullptr;
  g_object_get(native, "codec-preferences", &preferences, nullptr);
  if (preferences) {
    gst_caps_unref(preferences);
    return;
  }
  GstCaps* caps = rtp_caps(factory->codecs(), false);
  g_object_set(native, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
}

void PeerConnection::on_pad_added(GstPad* pad) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* native = nullptr;
  g_object_get(pad, "transceiver", &native, nullptr);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  std::string media = s && gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
  std::string encoding =
      s && gst_structure_get_string(s, "encoding-name") ? gst_structure_get_string(s, "encoding-name") : "";
  if (caps) gst_caps_unref(caps);

  std::unique_ptr<ReceiveBranch> branch;
  std::shared_ptr<RtpTransceiver> transceiver;
  if (native) {
    transceiver = wrap_transceiver(native, media == "audio" ? MediaType::Audio : MediaType::Video);
    gst_object_unref(native);
  }
  if (transceiver) {
    if (auto* factory = branch_factory(transceiver->media_type()))
      branch = factory->create_receive_branch(encoding, transceiver->receiver()->track());
  }
  GstElement* element = branch ? branch->element() : gst_element_factory_make("fakesink", nullptr);
  if (!branch) {
    logging::log(LoggingSeverity::Warning, kFile, "Received {} {} is dropped: it cannot be decoded here", media,
                 encoding);
    g_object_set(element, "sync", FALSE, "async", FALSE, nullptr);
  }
  gst_bin_add(GST_BIN(pipeline_), element);
  gst_element_sync_state_with_parent(element);
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
    logging::log(LoggingSeverity::Error, kFile, "Received {} {} cannot be linked", media, encoding);
  gst_object_unref(sink);
  if (branch) transceiver->receiver()->set_branch(std::move(branch));
}

void PeerConnection::annotate_streams(SessionDescription& description) const {
  // webrtcbin names a sender's streams and SSRC only once media has flowed;
  // the sections of senders with a track get those lines from here.
  std::vector<std::shared_ptr<RtpTransceiver>> unassociated;
  auto all = transceivers();
  for (const auto& t : all)
    if (!t->mid()) unassociated.push_back(t);
  size_t next = 0;
  for (size_t i = 0; i < description.media().size(); ++i) {
    const MediaSection& section = description.media()[i];
    if (section.media == "application") continue;
    std::shared_ptr<RtpTransceiver> owner;
    for (const auto& t : all)
      if (t->mid() == section.mid()) owner = t;
    if (!owner && next < unassociated.size()) owner = unassociated[next++];
    if (!owner) continue;
    auto sender = owner->sender();
    auto track = sender->track();
    if (!track || !sender->branch()) continue;
    if (section.stream_ids().empty())
      for (const auto& id : sender->stream_ids()) description.add_media_attribute(i, "msid:" + id + " " + track->id());
    // With every section bundled on one transport, the receiver tells the
    // senders apart by their SSRC.
    if (section.attributes("ssrc").empty()) {
      auto ssrc = std::to_string(sender->ssrc());
      description.add_media_attribute(i, "ssrc:" + ssrc + " cname:" + cname_);
      for (const auto& id : sender->stream_ids())
        description.add_media_attribute(i, "ssrc:" + ssrc + " msid:" + id + " " + track->id());
    }
  }
}

void PeerConnection::adopt_offered_sections() {
  // webrtcbin 1.22 makes transceivers for a remote offer's new sections only
  // when it answers; receivers exist as soon as the offer is set.
  auto remote = remote_description();
  if (!remote || remote->type() != SdpType::Offer) return;
  auto existing = transceivers();
  for (const auto& section : remote->media()) {
    MediaType kind = section.media == "audio" ? MediaType::Audio : MediaType::Video;
    if ((section.media != "audio" && section.media != "video") || section.rejected() || !branch_factory(kind)) continue;
    std::string mid = section.mid();
    bool known = std::any_of(existing.begin(), existing.end(),
                             [&](const auto& t) { return t->mid().value_or(t->offered_mid) == mid; });
    if (known) continue;
    // The first transceiver of the kind that no section has taken answers it.
    auto unused = std::find_if(existing.begin(), existing.end(), [&](const auto& t) {
      return t->media_type() == kind && !t->mid() && t->offered_mid.empty();
    });
    if (unused != existing.end()) {
      (*unused)->offered_mid = mid;
      continue;
    }
    GstCaps* caps = rtp_caps(branch_factory(kind)->codecs(), false);
    GstWebRTCRTPTransceiver* native = nullptr;
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &native);
    gst_caps_unref(caps);
    if (!native) continue;
    auto transceiver = wrap_transceiver(native, kind);
    gst_object_unref(native);
    if (transceiver) {
      transceiver->offered_mid = mid;
      existing.push_back(transceiver);
    }
  }
}

void PeerConnection::sync_transceivers() {
  GArray* natives = nullptr;
  g_signal_emit_by_name(webrtcbin_, "get-transceivers", &natives);
  auto remote = remote_description();
  for (guint i = 0; natives && i < natives->len; ++i) {
    auto* native = g_array_index(natives, GstWebRTCRTPTransceiver*, i);
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(native, "kind", &kind, nullptr);
    auto transceiver = wrap_transceiver(native, kind == GST_WEBRTC_KIND_AUDIO ? MediaType::Audio : MediaType::Video);
    if (!transceiver) continue;
    auto mid = transceiver->mid().value_or(transceiver->offered_mid);
    transceiver->sender()->set_mid(mid);
    transceiver->receiver()->set_mid(mid);
    const MediaSection* section = remote && !mid.empty() ? remote->find_media(mid) : nullptr;
    bool remote_sends =
        section && !section->rejected() && (section->direction() == "sendrecv" || section->direction() == "sendonly");
    auto receiver = transceiver->receiver();
    if (remote_sends && !transceiver->receiving_announced) {
      transceiver->receiving_announced = true;
      receiver->track()->set_state(TrackState::Live);
      std::vector<std::shared_ptr<MediaStream>> streams;
      for (const auto& id : section->stream_ids()) {
        auto stream = std::make_shared<MediaStream>(id);
        stream->add_track(receiver->track());
        streams.push_back(std::move(stream));
      }
      receiver->set_streams(streams);
      if (observer_) {
        observer_->on_track(transceiver);
        observer_->on_add_track(receiver, streams);
      }
    } else if (!remote_sends && transceiver->receiving_announced) {
      transceiver->receiving_announced = false;
      receiver->track()->set_state(TrackState::Ended);
      if (observer_) observer_->on_remove_track(receiver);
    }
  }
  if (natives) g_array_unref(natives);
}

RtcErrorOr<std::shared_ptr<RtpTransceiver>> PeerConnection::add_transceiver(std::shared_ptr<MediaStreamTrack> track,
                                                                            const RtpTransceiverInit& init) {
  if (closed_) return std::unexpected(closed_error());
  if (!track) return rtc_error(RtcErrorType::InvalidParameter, "The track is missing");
  MediaType kind = track->media_type();
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return rtc_error(RtcErrorType::UnsupportedParameter, "This engine cannot send " + track->kind());
  if (init.send_encodings.size() > 1)
    logging::log(LoggingSeverity::Warning, kFile,
                 "Simulcast is not supported by webrtcbin 1.22: only the first of {} encodings is sent",
                 init.send_encodings.size());
  auto codecs = factory->codecs();
  if (codecs.empty()) return rtc_error(RtcErrorType::UnsupportedParameter, "No codec can send " + track->kind());
  auto branch = factory->create_send_branch(codecs.front());
  if (!branch) return rtc_error(RtcErrorType::InternalError, "No encoder for " + codecs.front().name);
  if (!init.send_encodings.empty())
    if (auto error = branch->set_encoding(init.send_encodings.front()); !error.is_ok()) return std::unexpected(error);

  GstPad* pad = gst_element_request_pad_simple(webrtcbin_, "sink_%u");
  if (!pad) return rtc_error(RtcErrorType::InternalError, "webrtcbin refused a new sender");
  GstWebRTCRTPTransceiver* native = nullptr;
  g_object_get(pad, "transceiver", &native, nullptr);
  if (!native) {
    gst_element_release_request_pad(webrtcbin_, pad);
    gst_object_unref(pad);
    return rtc_error(RtcErrorType::InternalError, "webrtcbin made no transceiver");
  }
  if (!init.stream_ids.empty() && g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid"))
    g_object_set(pad, "msid", init.stream_ids.front().c_str(), nullptr);
  GstCaps* caps = rtp_caps(codecs, true);
  g_object_set(native, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);

  auto transceiver = wrap_transceiver(native, kind);
  gst_object_unref(native);
  transceiver->set_direction(init.direction);
  auto sender = transceiver->sender();
  sender->set_stream_ids(init.stream_ids);
  sender->set_track(track);

  sender->set_branch(std::move(branch));
  {
    std::lock_guard lock(mutex_);
    unlinked_senders_.emplace_back(sender, pad);
  }
  request_negotiation();
  return transceiver;
}

RtcErrorOr<std::shared_ptr<RtpTransceiver>> PeerConnection::add_transceiver(MediaType kind,
                                                                            const RtpTransceiverInit& init) {
  if (closed_) return std::unexpected(closed_error());
  MediaBranchFactory* factory = branch_factory(kind);
  if (!factory) return rtc_error(RtcErrorType::UnsupportedParameter, "This engine has no " + media_type_name(kind));
  GstCaps* caps = rtp_caps(factory->codecs(), true);
  GstWebRTCRTPTransceiver* native = nullptr;
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  if (init.direction == RtpTransceiverDirection::Inactive) direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
  g_signal_emit_by_name(webrtcbin_, "add-transceiver", direction, caps, &native);
  gst_caps_unref(caps);
  if (!native) return rtc_error(RtcErrorType::InternalError, "webrtcbin refused a new transceiver");
  if (init.direction == RtpTransceiverDirection::SendRecv || init.direction == RtpTransceiverDirection::SendOnly)
    logging::log(LoggingSeverity::Warning, kFile,
                 "A transceiver without a track receives only: webrtcbin 1.22 cannot attach a track later");
  auto transceiver = wrap_transceiver(native, kind);
  gst_object_unref(native);
  transceiver->sender()->set_stream_ids(init.stream_ids);
  request_negotiation();
  return transceiver;
}

RtcErrorOr<std::shared_ptr<RtpSender>> PeerConnection::add_track(std::shared_ptr<MediaStreamTrack> track,
                                                                 const std::vector<std::string>& stream_ids) {
  auto transceiver =
      add_transceiver(std::move(track), RtpTransceiverInit{RtpTransceiverDirection::SendRecv, stream_ids});
  if (!transceiver) return std::unexpected(transceiver.error());
  return (*transceiver)->sender();
}

RtcError PeerConnection::remove_track(const std::shared_ptr<RtpSender>& sender) {
  if (closed_) return closed_error();
  std::shared_ptr<RtpTransceiver> owner;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : transceivers_)
      if (t->sender() == sender) owner = t;
  }
  if (!owner) return RtcError(RtcErrorType::InvalidParameter, "The sender is not part of this peer connection");
  if (!sender->track()) return {};
  sender->set_track(nullptr);
  auto direction = owner->direction();
  if (direction == RtpTransceiverDirection::SendRecv) return owner->set_direction(RtpTransceiverDirection::RecvOnly);
  if (direction == RtpTransceiverDirection::SendOnly) return owner->set_direction(RtpTransceiverDirection::Inactive);
  return {};
}

RtcError PeerConnection::replace_send_branch(RtpSender& sender, const RtpCodecCapability& codec) {
  MediaBranchFactory* factory = branch_factory(sender.media_type());
  if (!factory || !sender.branch()) return RtcError(RtcErrorType::InvalidState, "The sender has no media");
  {
    std::lock_guard lock(mutex_);
    bool linked = std::none_of(unlinked_senders_.begin(), unlinked_senders_.end(),
                               [&](const auto& entry) { return entry.first.get() == &sender; });
    if (linked)
      return RtcError(RtcErrorType::InvalidModification,
                      "The codec of a sender cannot change once it has been offered: webrtcbin 1.22 keeps the first");
  }
  auto branch = factory->create_send_branch(codec);
  if (!branch) return RtcError(RtcErrorType::InternalError, "No encoder for " + codec.name);
  sender.set_branch(std::move(branch));
  return {};
}

void PeerConnection::link_new_senders() {
  std::vector<std::pair<std::shared_ptr<RtpSender>, GstPad*>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(unlinked_senders_);
  }
  for (auto& [sender, pad] : pending) {
    GstElement* element = sender->branch()->element();
    gst_bin_add(GST_BIN(pipeline_), element);
    GstPad* src = gst_element_get_static_pad(element, "src");
    if (gst_pad_link(src, pad) != GST_PAD_LINK_OK)
      logging::log(LoggingSeverity::Error, kFile, "The {} sender cannot be linked to webrtcbin",
                   sender->branch()->codec().name);
    gst_object_unref(src);
    gst_object_unref(pad);
    gst_element_sync_state_with_parent(element);
  }
}

std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::transceivers() const {
  std::lock_guard lock(mutex_);
  return transceivers_;
}

std::vector<std::shared_ptr<RtpSender>> PeerConnection::senders() const {
  std::vector<std::shared_ptr<RtpSender>> out;
  for (const auto& t : transceivers()) out.push_back(t->sender());
  return out;
}

std::vector<std::shared_ptr<RtpReceiver>> PeerConnection::receivers() const {
  std::vector<std::shared_ptr<RtpReceiver>> out;
  for (const auto& t : transceivers()) out.push_back(t->receiver());
  return out;
}

RtcErrorOr<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label,
                                                                             const DataChannelInit& init) {
  if (closed_) return std::unexpected(closed_error());
  if (init.max_retransmits && init.max_retransmit_time)
    return rtc_error(RtcErrorType::InvalidParameter, "max_retransmits and max_retransmit_time cannot both be set");
  if (init.negotiated && (init.id < 0 || init.id > 65534))
    return rtc_error(RtcErrorType::InvalidRange, "A negotiated data channel needs an id from 0 to 65534");
  GstStructure* options =
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, init.ordered, "protocol", G_TYPE_STRING,
                        init.protocol.c_str(), "negotiated", G_TYPE_BOOLEAN, init.negotiated, nullptr);
  if (init.max_retransmits) gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.max_retransmits, nullptr);
  if (init.max_retransmit_time)
    gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.max_retransmit_time, nullptr);
  if (init.id >= 0) gst_structure_set(options, "id", G_TYPE_INT, init.id, nullptr);
  GstWebRTCDataChannel* native = nullptr;
  g_signal_emit_by_name(webrtcbin_, "create-data-channel", label.c_str(), options, &native);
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
  data_channels_.push_back(channel);
  return channel;
}

RtcError PeerConnection::set_configuration(const RtcConfiguration& configuration) {
  if (closed_) return closed_error();
  bool stun_set = false;
  for (const auto& server : configuration.servers) {
    for (const auto& url : server.urls) {
      if (url.starts_with("stun:") || url.starts_with("stuns:")) {
        if (stun_set) continue;  // webrtcbin takes one STUN server
        g_object_set(webrtcbin_, "stun-server", ("stun://" + url.substr(url.find(':') + 1)).c_str(), nullptr);
        stun_set = true;
      } else if (url.starts_with("turn:") || url.starts_with("turns:")) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtcbin_, "add-turn-server", turn_url(url, server).c_str(), &added);
        if (!added) return RtcError(RtcErrorType::SyntaxError, "Invalid TURN server address " + url);
      } else {
        return RtcError(RtcErrorType::SyntaxError, "Invalid ICE server address " + url);
      }
    }
  }
  auto policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
  if (configuration.type == IceTransportsType::Relay)
    policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY;
  else if (configuration.type != IceTransportsType::All)
    logging::log(LoggingSeverity::Warning, kFile,
                 "ICE transport type {} is not supported by webrtcbin 1.22; all candidates are used",
                 static_cast<int>(configuration.type));
  g_object_set(webrtcbin_, "ice-transport-policy", policy, nullptr);
  if (configuration.continual_gathering_policy == ContinualGatheringPolicy::GatherContinually)
    logging::log(LoggingSeverity::Info, kFile, "Continual gathering is not supported; candidates are gathered once");
  if (configuration.enable_sctp_snap)
    logging::log(LoggingSeverity::Info, kFile, "SCTP SNAP is not supported; the data channel uses the SCTP handshake");
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
  return {};
}

RtcConfiguration PeerConnection::get_configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::unique_ptr<SessionDescription> PeerConnection::description(DescriptionSlot slot) const {
  if (!webrtcbin_) return nullptr;
  const char* property = slot == DescriptionSlot::Local          ? "local-description"
                         : slot == DescriptionSlot::Remote       ? "remote-description"
                         : slot == DescriptionSlot::CurrentLocal ? "current-local-description"
                                                                 : "current-remote-description";
  GstWebRTCSessionDescription* native = nullptr;
  g_object_get(webrtcbin_, property, &native, nullptr);
  auto out = from_native(native);
  if (native) gst_webrtc_session_description_free(native);
  return out;
}

std::unique_ptr<SessionDescription> PeerConnection::local_description() const {
  return description(DescriptionSlot::Local);
}
std::unique_ptr<SessionDescription> PeerConnection::remote_description() const {
  return description(DescriptionSlot::Remote);
}
std::unique_ptr<SessionDescription> PeerConnection::current_local_description() const {
  return description(DescriptionSlot::CurrentLocal);
}
std::unique_ptr<SessionDescription> PeerConnection::current_remote_description() const {
  return description(DescriptionSlot::CurrentRemote);
}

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

IceGatheringState PeerConnection::ice_gathering_state() const {
  if (!webrtcbin_) return IceGatheringState::Complete;
  GstWebRTCICEGatheringState state;
  g_object_get(webrtcbin_, "ice-gathering-state", &state, nullptr);
  return static_cast<IceGatheringState>(state);
}

void PeerConnection::close() {
  if (closed_) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& channel : data_channels_) channel->close();
  }
  closed_ = true;
  teardown();
  post([](PeerConnection& pc) {
    if (!pc.observer_) return;
    pc.observer_->on_signaling_change(SignalingState::Closed);
    pc.observer_->on_ice_connection_change(IceConnectionState::Closed);
    pc.observer_->on_standardized_ice_connection_change(IceConnectionState::Closed);
    pc.observer_->on_connection_change(PeerConnectionState::Closed);
  });
}

void PeerConnection::teardown() {
  closed_ = true;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : unlinked_senders_) gst_object_unref(entry.second);
    unlinked_senders_.clear();
  }
  for (const auto& t : transceivers()) {
    t->sender()->set_track(nullptr);
    t->receiver()->track()->set_state(TrackState::Ended);
  }
  // Stops webrtcbin's threads and the streaming threads: no callback runs
  // after this returns.
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

}  // namespace kest::engine
