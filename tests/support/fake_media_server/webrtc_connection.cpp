/*
 * Runs one webrtcbin in a pipeline of its own and keeps its threads away from the server. Its
 * callbacks copy what they need and post it to the executor with a weak pointer, so handlers run
 * there and only while the connection lives. Outgoing media enters through the appsrc of an
 * RtpSink, whose keyframe requests and NACKs come back as upstream events; incoming media ends in
 * an appsink that feeds an RtpSource. Offers, answers and descriptions finish through a promise
 * and a Done callback. GStreamer holds raw pointers to the connection, so the destructor stops the
 * pipeline before anything else.
 */
#include "fake_media_server/webrtc_connection.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include <algorithm>
#include <sstream>

#include <boost/asio/post.hpp>

#include "fake_media_server/server_log.hpp"

namespace kest::test::media {

namespace {

// The pipeline to NULL, then every element inside it still not there:
// webrtcbin starts its DTLS and SCTP elements from its own thread, out of the
// pipeline's state changes, and one it started while the pipeline went to
// NULL keeps a streaming thread that freeing the pipeline waits for forever.
// In NULL, webrtcbin's thread has ended and starts nothing more.
void stop_pipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  // A resync starts the walk again because the bin changed meanwhile; elements already in NULL are
  // not harmed by a second call. The limit of 8 keeps a bin that goes on changing from holding
  // this loop forever.
  for (int resyncs = 0; resyncs < 8;) {
    const GstIteratorResult result = gst_iterator_next(elements, &item);
    if (result == GST_ITERATOR_OK) {
      gst_element_set_state(GST_ELEMENT(g_value_get_object(&item)), GST_STATE_NULL);
      // Releases the reference to the element and leaves the value ready for the next one.
      g_value_reset(&item);
    } else if (result == GST_ITERATOR_RESYNC) {
      gst_iterator_resync(elements);
      ++resyncs;
    } else {
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

// What the promise's callback needs, kept apart from the connection because the reply may come
// after it is gone. The pointer is weak so that a pending promise does not keep the connection
// alive. The promise frees the context.
struct PromiseContext {
  std::weak_ptr<WebrtcConnection> self;
  boost::asio::any_io_executor executor;
  WebrtcConnection::Done done;
  const char* description_field;  // "offer", "answer", or null for set_*
};

// Gives the SDP text for a create call, an empty string for a set call, or the reason for a
// failure. An error field is looked for first, since a refused request is also a reply.
std::expected<std::string, std::string> promise_result(GstPromise* promise, const char* description_field) {
  // Called from the change callback, when the promise is already settled, so this does not block.
  // An interrupted or expired promise ends here.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return std::unexpected("no reply from webrtcbin");
  // The reply belongs to the promise and may be null, which is normal for a set call.
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "webrtcbin refused";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  if (!description_field) return std::string();
  GstWebRTCSessionDescription* description = nullptr;
  if (!reply ||
      !gst_structure_get(reply, description_field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
      !description)
    return std::unexpected("webrtcbin made no description");
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text;
  g_free(text);
  gst_webrtc_session_description_free(description);
  return out;
}

// Runs on the thread that settles the promise, so the result is carried to the executor before
// `done` is called. The context goes with the promise, hence the copies in the lambda. If the
// connection has gone by then, `done` is not called at all.
void promise_changed(GstPromise* promise, gpointer data) {
  auto* context = static_cast<PromiseContext*>(data);
  auto result = promise_result(promise, context->description_field);
  boost::asio::post(context->executor, [self = context->self, done = context->done, result = std::move(result)] {
    if (self.lock()) done(result);
  });
}

// add_sender() uses these caps twice, for the appsrc and as the transceiver's codec preference.
// The payload type must be the one its RtpSink is given. The caller releases the caps.
GstCaps* sender_caps(MediaKind kind) {
  if (kind == MediaKind::Video)
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "VP8", "payload", G_TYPE_INT, vp8_payload_type, "clock-rate", G_TYPE_INT, 90000,
                               "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, nullptr);
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                             "OPUS", "payload", G_TYPE_INT, opus_payload_type, "clock-rate", G_TYPE_INT, 48000,
                             "encoding-params", G_TYPE_STRING, "2", nullptr);
}

// A subscriber's keyframe request arrives as an upstream force-key-unit event.
GstPadProbeReturn keyframe_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // The event is passed on whether or not it was a keyframe request.
  if (gst_video_event_is_force_key_unit(event)) static_cast<RtpSink*>(data)->request_keyframe();
  return GST_PAD_PROBE_OK;
}

// RTP from a publisher, before the session sees it: what the link loses.
bool lost_on_the_way(LinkConditions& links, GstBuffer* packet) {
  return links.lose_from_publisher(gst_buffer_get_size(packet));
}

// Packets arrive singly or in lists, and each one is judged by itself, so a list can lose some of
// its packets and go on with the rest.
GstPadProbeReturn publisher_link_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& links = *static_cast<LinkConditions*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
    return lost_on_the_way(links, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  // This may give back a copy in place of the original, so the result has to be stored in the
  // probe's info again below.
  GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  // Goes backwards because removing an entry shifts those after it: in a list of three, dropping
  // entry 1 moves only entry 2, which has been judged already.
  for (guint i = gst_buffer_list_length(list); i-- > 0;)
    if (lost_on_the_way(links, gst_buffer_list_get(list, i))) gst_buffer_list_remove(list, i, 1);
  GST_PAD_PROBE_INFO_DATA(info) = list;
  // A list that lost every packet is dropped whole and not pushed empty.
  return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace

std::shared_ptr<WebrtcConnection> WebrtcConnection::create(boost::asio::any_io_executor executor, std::string name,
                                                           Handlers handlers, std::shared_ptr<LinkConditions> links) {
  std::shared_ptr<WebrtcConnection> connection(
      new WebrtcConnection(std::move(executor), std::move(name), std::move(handlers), std::move(links)));
  // Started only once a shared_ptr owns the object: callbacks may fire at once, and before that
  // weak_from_this() is empty and their work would be lost.
  if (!connection->start()) return nullptr;
  return connection;
}

WebrtcConnection::WebrtcConnection(boost::asio::any_io_executor executor, std::string name, Handlers handlers,
                                   std::shared_ptr<LinkConditions> links)
    : executor_(std::move(executor)), name_(std::move(name)), handlers_(std::move(handlers)), links_(std::move(links)) {}

bool WebrtcConnection::start() {
  pipeline_ = gst_pipeline_new(name_.c_str());
  webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtcbin_) {
    server_log("{}: webrtcbin is not available", name_);
    return false;
  }
  gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
  // All media and data share one transport.
  g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // Candidates are kept to UDP on the loopback address, which is also the one address
  // add_candidate() lets through.
  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtcbin_, "ice-agent", &agent, nullptr);
  if (agent) {
    g_object_set(agent, "ice-tcp", FALSE, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    gst_object_unref(agent);
  }
  // The callbacks are connected before the pipeline plays, so that no early signal is missed. They
  // get a plain pointer to this object.
  g_signal_connect(webrtcbin_, "on-ice-candidate", G_CALLBACK(&WebrtcConnection::on_ice_candidate), this);
  g_signal_connect(webrtcbin_, "on-data-channel", G_CALLBACK(&WebrtcConnection::on_data_channel), this);
  g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(&WebrtcConnection::on_pad_added), this);
  g_signal_connect(webrtcbin_, "notify::connection-state", G_CALLBACK(&WebrtcConnection::on_connection_state), this);
  // The inner rtpbin adds its pads as sessions are made, which is when the probes for NACKs,
  // feedback and loss can be set.
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
    g_signal_connect(rtpbin, "pad-added", G_CALLBACK(&WebrtcConnection::on_rtpbin_pad_added), this);
    gst_object_unref(rtpbin);
  }
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  // The bus is handled on the posting thread, as no main loop reads it.
  gst_bus_set_sync_handler(bus, &WebrtcConnection::on_bus_message, this, nullptr);
  gst_object_unref(bus);
  // A change still in progress counts as success; only an outright failure refuses the connection.
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

WebrtcConnection::~WebrtcConnection() {
  if (pipeline_) {
    // Stops the streaming threads and webrtcbin's own before anything they use goes.
    stop_pipeline(pipeline_);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // The handler has a pointer to this object, so it is taken off in case the bus outlives the
    // pipeline.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  if (webrtcbin_) g_signal_handlers_disconnect_by_data(webrtcbin_, this);
  channels_.clear();
  if (pipeline_) gst_object_unref(pipeline_);
}

// The way from any GStreamer thread to the executor. Work for a connection that has gone by then
// is dropped, and work that runs has the connection held alive for its duration.
void WebrtcConnection::post(std::function<void(WebrtcConnection&)> work) {
  boost::asio::post(executor_, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Serves two kinds of signal. With `make` it is create-offer or create-answer, which take options
// and reply with a description; without it, a set call, which takes the description and replies
// with nothing but a possible error.
void WebrtcConnection::call_with_promise(const char* signal, GstWebRTCSessionDescription* description, Done done,
                                         bool make, GstStructure* options) {
  const char* field = nullptr;
  if (make) field = std::string_view(signal) == "create-offer" ? "offer" : "answer";
  auto* context = new PromiseContext{weak_from_this(), executor_, std::move(done), field};
  GstPromise* promise = gst_promise_new_with_change_func(
      &promise_changed, context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
  // Signal arguments are variadic and not checked by the compiler, so each kind must pass exactly
  // the types its signal declares.
  if (make)
    g_signal_emit_by_name(webrtcbin_, signal, options, promise);
  else
    g_signal_emit_by_name(webrtcbin_, signal, description, promise);
  // Drops this function's reference; webrtcbin holds its own until it has replied.
  gst_promise_unref(promise);
}

void WebrtcConnection::create_offer(Done done, bool restart_ice) {
  // Null options ask for an ordinary offer; with a restart the offer carries new ICE credentials.
  GstStructure* options =
      restart_ice ? gst_structure_new("offer-options", "ice-restart", G_TYPE_BOOLEAN, TRUE, nullptr) : nullptr;
  call_with_promise("create-offer", nullptr, std::move(done), true, options);
  if (options) gst_structure_free(options);
}

void WebrtcConnection::create_answer(Done done) { call_with_promise("create-answer", nullptr, std::move(done), true); }

void WebrtcConnection::set_local(GstWebRTCSDPType type, const std::string& sdp, Done done) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  // Here `done` runs at once on the caller's stack, not through the executor as with a reply from
  // webrtcbin.
  if (!message) return done(std::unexpected("unreadable SDP"));
  // The description takes over the message, so freeing the description frees both.
  auto* description = gst_webrtc_session_description_new(type, message);
  call_with_promise("set-local-description", description, std::move(done), false);
  gst_webrtc_session_description_free(description);
}

void WebrtcConnection::set_remote(GstWebRTCSDPType type, const std::string& sdp, Done done) {
  GstSDPMessage* message = nullptr;
  // A text without a single media section is refused as well. A message made so far has no
  // description to own it yet and is freed by hand.
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message ||
      gst_sdp_message_medias_len(message) == 0) {
    if (message) gst_sdp_message_free(message);
    return done(std::unexpected("unreadable SDP"));
  }
  auto* description = gst_webrtc_session_description_new(type, message);
  call_with_promise("set-remote-description", description, std::move(done), false);
  gst_webrtc_session_description_free(description);
}

void WebrtcConnection::add_candidate(int mline, const std::string& candidate) {
  std::istringstream fields(candidate.starts_with("a=") ? candidate.substr(2) : candidate);
  std::string field, address;
  // The loop stops with the fifth field, the address: after the foundation, component, transport
  // and priority. An empty candidate leaves it blank and is dropped by the check below, like one
  // for another interface.
  for (int i = 0; i < 5 && fields >> field; ++i) address = field;
  if (address != "127.0.0.1") return;
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
}

std::shared_ptr<DataChannel> WebrtcConnection::create_data_channel(const std::string& label, bool reliable) {
  // A reliable channel is ordered and has no resend limit. The other kind is unordered with 0
  // retransmits, so a lost message stays lost and does not hold up later ones.
  GstStructure* options = reliable
                              ? gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr)
                              : gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE,
                                                  "max-retransmits", G_TYPE_INT, 0, nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(webrtcbin_, "create-data-channel", label.c_str(), options, &channel);
  gst_structure_free(options);
  if (!channel) return nullptr;
  auto wrapped = DataChannel::wrap(channel, executor_);
  // Gives back the reference the signal returned; from here on the wrapper is used.
  g_object_unref(channel);
  channels_.push_back(wrapped);
  return wrapped;
}

WebrtcConnection::Sender WebrtcConnection::add_sender(MediaKind kind) {
  GstCaps* caps = sender_caps(kind);
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  // Packets are stamped with the time they enter. The queue holds 4194304 bytes and, when full,
  // drops its oldest data, so a stalled subscriber does not block the thread that delivers to it.
  // The cast matters, as the property is read as 64 bits from variadic arguments.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps, "max-bytes",
               static_cast<guint64>(4 << 20), "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
  gst_bin_add(GST_BIN(pipeline_), appsrc);
  // Requesting the pad is what makes webrtcbin create the transceiver read from it below.
  GstPad* sink_pad = gst_element_request_pad_simple(webrtcbin_, "sink_%u");
  GstPad* src_pad = gst_element_get_static_pad(appsrc, "src");
  gst_pad_link(src_pad, sink_pad);
  Sender sender;
  sender.kind = kind;
  sender.sink =
      std::make_shared<RtpSink>(appsrc, kind == MediaKind::Video ? vp8_payload_type : opus_payload_type, links_);
  // The sink outlives the probe: it is removed with the pipeline, which stops first.
  gst_pad_add_probe(src_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &keyframe_probe, sender.sink.get(), nullptr);
  {
    // The list is also searched on streaming threads, in on_retransmission_request().
    std::lock_guard guard(sinks_lock_);
    sinks_.push_back(sender.sink);
  }
  g_object_get(sink_pad, "transceiver", &sender.transceiver, nullptr);
  // Set before any offer is made, so that the section is offered as send-only with this one codec.
  g_object_set(sender.transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
               caps, nullptr);
  g_object_unref(sender.transceiver);  // webrtcbin keeps it
  gst_object_unref(src_pad);
  gst_object_unref(sink_pad);
  gst_caps_unref(caps);
  // The pipeline is already playing and a new element starts in NULL, so it has to be brought up
  // by hand.
  gst_element_sync_state_with_parent(appsrc);
  return sender;
}

void WebrtcConnection::on_ice_candidate(GstElement*, guint mline, gchar* candidate, WebrtcConnection* self) {
  // The text belongs to the signal and is copied before the callback returns.
  self->post([mline, text = std::string(candidate)](WebrtcConnection& connection) {
    if (connection.handlers_.candidate) connection.handlers_.candidate(static_cast<int>(mline), text);
  });
}

void WebrtcConnection::on_data_channel(GstElement*, GstWebRTCDataChannel* channel, WebrtcConnection* self) {
  // Wrapped here and not in the posted work, because the signal lends the channel only for the
  // length of this call.
  auto wrapped = DataChannel::wrap(channel, self->executor_);
  self->post([wrapped](WebrtcConnection& connection) {
    connection.channels_.push_back(wrapped);
    if (connection.handlers_.data_channel) connection.handlers_.data_channel(wrapped);
  });
}

// Ends an incoming stream in an appsink. The source is built and stored first, then the appsink is
// added, started and linked, so that the first packet finds everything in place.
void WebrtcConnection::on_pad_added(GstElement*, GstPad* pad, WebrtcConnection* self) {
  // webrtcbin also announces the sink pads that add_sender() requests; those carry nothing in.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  gchar* mid_text = nullptr;
  if (transceiver) g_object_get(transceiver, "mid", &mid_text, nullptr);
  const std::string mid = mid_text ? mid_text : "";
  g_free(mid_text);
  if (transceiver) gst_object_unref(transceiver);

  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  // Packets are handed on as they arrive, without waiting for the clock or for preroll. At most 64
  // wait; after that the oldest go, so a slow reader cannot stall webrtcbin.
  g_object_set(appsink, "sync", FALSE, "async", FALSE, "max-buffers", 64u, "drop", TRUE, nullptr);
  // The source keeps its own reference, so a late keyframe request still has a valid element to
  // send to, even after the pipeline is gone.
  std::shared_ptr<GstElement> keyframe_target(GST_ELEMENT(gst_object_ref(appsink)), gst_object_unref);
  auto source = std::make_shared<RtpSource>(
      [keyframe_target] {
        // Sent to a sink element, the event travels upstream into webrtcbin, whose RTP session
        // turns it into RTCP feedback for the publisher.
        gst_element_send_event(keyframe_target.get(),
                               gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      },
      [weak = self->weak_from_this(), executor = self->executor_, mid](RtpSource& arrived) {
        // Announced with its first packet, so that its SSRC is known.
        boost::asio::post(executor, [weak, mid, source = arrived.shared_from_this()] {
          auto connection = weak.lock();
          if (connection && connection->handlers_.media) connection->handlers_.media(mid, source);
        });
      });
  {
    std::lock_guard guard(self->sources_lock_);
    // Kept by the connection because a source must outlive its appsink's streaming, which ends
    // when the destructor stops the pipeline.
    self->sources_.push_back(source);
  }
  source->feed_from(appsink);
  gst_bin_add(GST_BIN(self->pipeline_), appsink);
  // Started before it is linked: the pad of an element still in NULL would refuse the first
  // packets as flushing.
  gst_element_sync_state_with_parent(appsink);
  GstPad* sink_pad = gst_element_get_static_pad(appsink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

GstPadProbeReturn WebrtcConnection::on_retransmission_request(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<WebrtcConnection*>(data);
  const GstStructure* structure = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
  guint sequence = 0, ssrc = 0;
  // Other upstream events, keyframe requests among them, pass through untouched.
  if (!structure || !gst_structure_has_name(structure, "GstRTPRetransmissionRequest") ||
      !gst_structure_get_uint(structure, "seqnum", &sequence) || !gst_structure_get_uint(structure, "ssrc", &ssrc))
    return GST_PAD_PROBE_OK;
  // The sink is copied out under the lock and used after it, so that resending does not hold up
  // add_sender() or other lookups.
  std::shared_ptr<RtpSink> sink;
  {
    std::lock_guard guard(self->sinks_lock_);
    auto found = std::ranges::find_if(self->sinks_, [&](const auto& s) { return s->ssrc() == ssrc; });
    if (found != self->sinks_.end()) sink = *found;
  }
  if (sink) sink->retransmit(static_cast<std::uint16_t>(sequence));
  return GST_PAD_PROBE_DROP;  // answered here, from the server's own history
}

void WebrtcConnection::on_feedback(GObject*, guint type, guint format, guint, guint, GstBuffer* fci,
                                   WebrtcConnection* self) {
  // REMB: payload-specific feedback of the application layer (206/15) whose
  // FCI is "REMB", an SSRC count, then a 6-bit exponent and 18-bit mantissa.
  if (type != GST_RTCP_TYPE_PSFB || format != GST_RTCP_PSFB_TYPE_AFB || !fci) return;
  GstMapInfo map;
  if (!gst_buffer_map(fci, &map, GST_MAP_READ)) return;
  const std::uint8_t* b = map.data;
  // Eight bytes are the least that hold the name, the count and the 3 bytes of exponent and
  // mantissa.
  if (map.size >= 8 && b[0] == 'R' && b[1] == 'E' && b[2] == 'M' && b[3] == 'B') {
    // The bytes 0x0A 0x00 0x00 have exponent 2 and mantissa 131072, which makes 131072 << 2 =
    // 524288 bit/s.
    const std::uint64_t mantissa = (std::uint64_t{b[5]} & 0x03) << 16 | std::uint64_t{b[6]} << 8 | b[7];
    const std::uint64_t bits_per_second = mantissa << (b[5] >> 2);
    self->remb_bits_per_second_ = bits_per_second;
    ++self->rembs_;
    // The first, then each change of more than a quarter.
    const auto last = self->remb_logged_;
    // Written without fractions: after 1000 kbit/s was logged, the next line comes below 750 or
    // above 1250.
    if (last == 0 || bits_per_second * 4 < last * 3 || bits_per_second * 4 > last * 5) {
      self->remb_logged_ = bits_per_second;
      server_log("{}: the peer estimates {} kbit/s (REMB)", self->name_, bits_per_second / 1000);
    }
  }
  gst_buffer_unmap(fci, &map);
}

void WebrtcConnection::on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, WebrtcConnection* self) {
  const std::string name = GST_PAD_NAME(pad);
  // The pad's name ends in the session number, which follows a prefix of 14 characters in both
  // directions: "send_rtp_sink_0" is session 0.
  if (name.starts_with("send_rtp_sink_")) {
    // A subscriber's NACK leaves the session as a retransmission request,
    // taken before webrtcbin's own RTX sender (which holds nothing here).
    GstElement* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-session", static_cast<guint>(std::stoul(name.substr(14))), &session);
    if (!session) return;
    if (GstPad* sink = gst_element_get_static_pad(session, "send_rtp_sink")) {
      gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &WebrtcConnection::on_retransmission_request, self,
                        nullptr);
      gst_object_unref(sink);
    }
    gst_object_unref(session);
    GObject* internal = nullptr;
    // The element above has the pads; this inner object is the one that emits the RTCP signals.
    g_signal_emit_by_name(rtpbin, "get-internal-session", static_cast<guint>(std::stoul(name.substr(14))), &internal);
    if (internal) {
      g_signal_connect(internal, "on-feedback-rtcp", G_CALLBACK(&WebrtcConnection::on_feedback), self);
      g_object_unref(internal);
    }
    return;
  }
  if (!name.starts_with("recv_rtp_sink_")) return;
  // As a real server does on the publisher side: transport-wide congestion
  // feedback every 100 ms, which the publisher's bandwidth estimate runs on.
  // The session sends it for the packets carrying the extension the answer kept.
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", static_cast<guint>(std::stoul(name.substr(14))), &session);
  if (session) {
    g_object_set(session, "twcc-feedback-interval", static_cast<guint64>(100 * GST_MSECOND), nullptr);
    g_object_unref(session);
  }
  // The connection outlives the probe: its pipeline stops first.
  if (self->links_)
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &publisher_link_probe, self->links_.get(), nullptr);
}

void WebrtcConnection::on_connection_state(GstElement* webrtcbin, GParamSpec*, WebrtcConnection* self) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  // The state is read here, on the notifying thread, and posted as a plain flag, so the executor
  // sees the changes as they were at the time.
  g_object_get(webrtcbin, "connection-state", &state, nullptr);
  const bool connected = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
  self->post([connected](WebrtcConnection& connection) {
    // Steps between two unconnected states are ignored. Losing the connection clears the flag, so
    // a later recovery calls the handler again.
    if (connection.connected_ == connected) return;
    connection.connected_ = connected;
    if (connected && connection.handlers_.connected) connection.handlers_.connected();
  });
}

GstBusSyncReply WebrtcConnection::on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  // Errors alone are reported, through the `failed` handler; every other message is dropped, since
  // nothing takes messages off this bus.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string reason = error ? error->message : "pipeline error";
    if (error) g_error_free(error);
    static_cast<WebrtcConnection*>(data)->post([reason](WebrtcConnection& connection) {
      if (connection.handlers_.failed) connection.handlers_.failed(reason);
    });
  }
  gst_message_unref(message);  // a dropped message is the handler's to release
  return GST_BUS_DROP;
}

}  // namespace kest::test::media
