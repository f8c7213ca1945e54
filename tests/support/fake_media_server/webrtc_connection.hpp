#pragma once
// One peer connection of the server: a webrtcbin in a pipeline of its own,
// ICE on 127.0.0.1 only. Lives on the server thread: every webrtcbin callback
// is posted there and dropped once the connection is gone. Descriptions are
// handled as text; media leave and arrive as RTP.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "fake_media_server/data_channel.hpp"
#include "fake_media_server/rtp_fanout.hpp"

namespace kest::test::media {

enum class MediaKind { Audio, Video };

// The one codec per kind the server forwards, with the payload types its
// senders use.
inline constexpr int vp8_payload_type = 96;
inline constexpr int opus_payload_type = 111;

// What the peer's REMB reports: its estimate of the bandwidth it receives.
struct BandwidthEstimate {
  std::uint64_t bits_per_second = 0;  // the latest
  std::uint64_t reports = 0;
};

class WebrtcConnection : public std::enable_shared_from_this<WebrtcConnection> {
 public:
  // The SDP text made or an error; for set_* the text is empty.
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  struct Handlers {
    std::function<void(int mline, std::string candidate)> candidate;
    std::function<void(std::shared_ptr<DataChannel>)> data_channel;          // opened by the peer
    std::function<void(std::string mid, std::shared_ptr<RtpSource>)> media;  // RTP arriving on an m-line
    std::function<void(std::string reason)> failed;
    std::function<void()> connected;  // ICE and DTLS are up: media reach the peer from now on
  };
  // A sending transceiver fed through `sink`.
  struct Sender {
    GstWebRTCRTPTransceiver* transceiver = nullptr;  // owned by webrtcbin
    MediaKind kind = MediaKind::Video;
    std::shared_ptr<RtpSink> sink;
  };

  // `links`: what the network does to the RTP it sends and receives.
  static std::shared_ptr<WebrtcConnection> create(boost::asio::any_io_executor executor, std::string name,
                                                  Handlers handlers, std::shared_ptr<LinkConditions> links);
  ~WebrtcConnection();
  WebrtcConnection(const WebrtcConnection&) = delete;
  WebrtcConnection& operator=(const WebrtcConnection&) = delete;

  const std::string& name() const { return name_; }
  // `restart_ice`: new ICE credentials (where webrtcbin can make them).
  void create_offer(Done done, bool restart_ice = false);
  void create_answer(Done done);
  void set_local(GstWebRTCSDPType type, const std::string& sdp, Done done);
  void set_remote(GstWebRTCSDPType type, const std::string& sdp, Done done);
  // Candidates that are not on 127.0.0.1 are dropped.
  void add_candidate(int mline, const std::string& candidate);
  std::shared_ptr<DataChannel> create_data_channel(const std::string& label, bool reliable);
  Sender add_sender(MediaKind kind);
  bool connected() const { return connected_; }
  BandwidthEstimate peer_estimate() const { return {remb_bits_per_second_.load(), rembs_.load()}; }

 private:
  WebrtcConnection(boost::asio::any_io_executor executor, std::string name, Handlers handlers,
                   std::shared_ptr<LinkConditions> links);
  bool start();
  void post(std::function<void(WebrtcConnection&)> work);
  void call_with_promise(const char* signal, GstWebRTCSessionDescription* description, Done done, bool make,
                         GstStructure* options = nullptr);
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, WebrtcConnection* self);
  static void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, WebrtcConnection* self);
  static void on_pad_added(GstElement*, GstPad* pad, WebrtcConnection* self);
  static void on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, WebrtcConnection* self);
  static GstPadProbeReturn on_retransmission_request(GstPad*, GstPadProbeInfo* info, gpointer self);
  static void on_feedback(GObject* session, guint type, guint format, guint sender_ssrc, guint media_ssrc,
                          GstBuffer* fci, WebrtcConnection* self);
  static void on_connection_state(GstElement*, GParamSpec*, WebrtcConnection* self);
  static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer self);

  const boost::asio::any_io_executor executor_;
  const std::string name_;
  Handlers handlers_;
  const std::shared_ptr<LinkConditions> links_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtcbin_ = nullptr;
  std::vector<std::shared_ptr<DataChannel>> channels_;
  bool connected_ = false;
  std::mutex sources_lock_;
  std::vector<std::shared_ptr<RtpSource>> sources_;  // under sources_lock_ (streaming threads add)
  std::mutex sinks_lock_;
  std::vector<std::shared_ptr<RtpSink>> sinks_;  // under sinks_lock_: every sender's, for their NACKs
  std::atomic<std::uint64_t> remb_bits_per_second_{0};
  std::atomic<std::uint64_t> rembs_{0};
  std::uint64_t remb_logged_ = 0;  // the estimate last written to the log (streaming thread)
};

}  // namespace kest::test::media
