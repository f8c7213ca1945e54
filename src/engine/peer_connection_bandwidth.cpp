#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/peer_connection.hpp"
#include "engine/rtp_caps.hpp"

// The sending rate of the video senders, from the transport-wide congestion
// control statistics of webrtcbin's RTP session (bundled: one session).

namespace kest::engine {

namespace {

constexpr const char* kPeerConnectionBandwidthFile = "peer_connection_bandwidth.cpp";

// The RTP session of the bundled transport (a reference), or null.
GstElement* bundled_rtp_session(GstElement* webrtcbin) {
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin");
  if (!rtpbin) return nullptr;
  GstElement* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
  gst_object_unref(rtpbin);
  return session;
}

double number(const GstStructure* s, const char* field) {
  const GValue* value = gst_structure_get_value(s, field);
  if (!value) return 0;
  GValue as_double = G_VALUE_INIT;
  g_value_init(&as_double, G_TYPE_DOUBLE);
  double out = g_value_transform(value, &as_double) ? g_value_get_double(&as_double) : 0;
  g_value_unset(&as_double);
  return out;
}

// Each transport-cc report of the session goes into the tally (on the
// session's RTCP thread).
void tally_report(GObject* session, GParamSpec*, gpointer data) {
  GstStructure* stats = nullptr;
  g_object_get(session, "twcc-stats", &stats, nullptr);
  if (!stats) return;
  // Nanoseconds in GStreamer's statistics; none before two packets arrived.
  gint64 delay_growth_ns = 0;
  if (!gst_structure_get_int64(stats, "avg-delta-of-delta", &delay_growth_ns) ||
      !GST_CLOCK_STIME_IS_VALID(delay_growth_ns))
    delay_growth_ns = 0;
  static_cast<std::shared_ptr<TransportFeedbackTally>*>(data)->get()->add(
      static_cast<uint64_t>(number(stats, "packets-sent")), static_cast<uint64_t>(number(stats, "packets-recv")),
      number(stats, "bitrate-sent"), number(stats, "bitrate-recv"), static_cast<double>(delay_growth_ns) / 1e6);
  gst_structure_free(stats);
}

}  // namespace

void PeerConnection::estimate_bandwidth() {
  if (closed_ || !webrtcbin_) return;
  std::vector<SendBranch*> video;
  int floor = 0, cap = 0;
  for (const auto& t : transceivers()) {
    SendBranch* branch = t->sender()->branch();
    if (!branch || !t->sender()->track()) continue;
    if (auto bounds = branch->bitrate_bounds()) {
      video.push_back(branch);
      floor += bounds->first;
      cap += bounds->second;
    }
  }
  if (video.empty()) return;
  if (!feedback_watched_) {
    GstElement* session = bundled_rtp_session(webrtcbin_);
    if (!session) return;
    g_signal_connect_data(session, "notify::twcc-stats", G_CALLBACK(tally_report),
                          new std::shared_ptr<TransportFeedbackTally>(feedback_),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<TransportFeedbackTally>*>(data); },
                          GConnectFlags{});
    gst_object_unref(session);
    feedback_watched_ = true;
  }
  const auto feedback = feedback_->take();
  if (!feedback) return;
  if (!estimator_) estimator_.emplace(cap);
  const int target = estimator_->update(*feedback, floor, cap);
  logging::log(LoggingSeverity::Verbose, kPeerConnectionBandwidthFile,
               "transport-cc: {} kbps sent, {} kbps arrived, {:.1f} % lost, delay growth {:.2f} ms: sending at {} kbps",
               static_cast<int>(feedback->sent_bps / 1000), static_cast<int>(feedback->received_bps / 1000),
               feedback->loss_fraction * 100, feedback->delay_growth_ms, target / 1000);
  // Shared equally; each sender keeps its own floor and cap.
  for (SendBranch* branch : video) branch->set_target_bitrate(target / static_cast<int>(video.size()));
}

}  // namespace kest::engine
