/*
 * Ties webrtcbin's signals and the pipeline's bus to a peer connection and unties them again. The
 * handlers can run on GStreamer's threads, so observer calls go through post(), which runs a task
 * on the signaling thread if the connection still exists. The handlers receive the connection as a
 * raw pointer, so disconnect_signals has to run before the connection goes. Bus messages are
 * consumed in the sync handler and do not queue on the bus.
 */
#include <gst/webrtc/webrtc.h>

#include "engine/logging.hpp"
#include "engine/peer_connection.hpp"
#include "engine/peer_connection_factory.hpp"
#include "engine/thread.hpp"

// webrtcbin's signals and bus messages: each handler posts its work to the
// signaling thread (or the network thread) and returns; none waits.

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionSignalsFile = "peer_connection_signals.cpp";

}  // namespace

// Static functions, because GLib calls them through plain C pointers with the connection as the
// last argument; nesting gives them access to its non-public members.
struct PeerConnection::Signals {
  static void negotiation_needed(GstElement*, PeerConnection* self) { self->request_negotiation(); }

  // The text is copied because the task outlives the signal. The mid is looked up when the task
  // runs: with two local sections, index 1 finds the second, while index 2 leaves the mid empty.
  static void ice_candidate(GstElement*, guint mline, gchar* text, PeerConnection* self) {
    self->post([mline, text = std::string(text ? text : "")](PeerConnection& pc) {
      auto local = pc.local_description();
      std::string mid;
      if (local && mline < local->media().size()) mid = local->media()[mline].mid();
      auto candidate = IceCandidate::parse(mid, static_cast<int>(mline), text);
      if (!candidate) {
        logging::log(LoggingSeverity::Warning, kPeerConnectionSignalsFile, "Dropping a local candidate: {}",
                     candidate.error().message());
        return;
      }
      // closed_ is tested when the task runs, so a candidate queued before closing is not reported
      // after it.
      if (pc.observer_ && !pc.closed_) pc.observer_->on_ice_candidate(**candidate);
    });
  }

  // The task is not told which property changed, which lets four notify signals share this
  // handler.
  static void state_changed(GObject*, GParamSpec*, PeerConnection* self) {
    self->post([](PeerConnection& pc) { pc.report_states(); });
  }

  // The wrapper is attached and listed before the task is posted, so the observer receives one
  // that is ready.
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

  // A message dropped here is ours to release: one kept would hold its
  // source, and with it the pipeline, webrtcbin, its threads and sockets.
  static GstBusSyncReply bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
      // Elements added or removed on a live pipeline change its latency;
      // recomputing it must not happen on the streaming thread that posted.
      auto* self = static_cast<PeerConnection*>(data);
      // The weak pointer lets the connection go while the task waits; lock() then holds it for the
      // recalculation.
      self->factory_->network_thread()->post([weak = self->weak_from_this()] {
        if (auto pc = weak.lock()) gst_bin_recalculate_latency(GST_BIN(pc->pipeline_));
      });
      gst_message_unref(message);
      return GST_BUS_DROP;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, &debug);
      logging::log(LoggingSeverity::Error, kPeerConnectionSignalsFile, "GStreamer error from {}: {}",
                   GST_OBJECT_NAME(message->src), error->message);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
      gst_message_parse_warning(message, &error, &debug);
      logging::log(LoggingSeverity::Warning, kPeerConnectionSignalsFile, "GStreamer warning from {}: {}",
                   GST_OBJECT_NAME(message->src), error->message);
    }
    // Both stay null for other message types. g_free accepts null, but g_error_free does not.
    if (error) g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    return GST_BUS_DROP;
  }
};

void PeerConnection::connect_signals() {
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
}

void PeerConnection::disconnect_signals() {
  // Handlers are matched by their data pointer alone, so this takes off each one connected with
  // `this`, whatever its signal.
  if (webrtcbin_) g_signal_handlers_disconnect_matched(webrtcbin_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  // The pipeline may outlive this connection while it finishes going.
  if (pipeline_) {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // Without this, a message posted later would reach bus_message with a pointer to a connection
    // that is gone.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
}

// A waiting task does not keep the connection alive; once started, it holds it until it returns.
void PeerConnection::post(std::function<void(PeerConnection&)> task) {
  signaling_thread()->post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

}  // namespace kest::engine
