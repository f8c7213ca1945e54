#pragma once
// A link whose rate a test limits: a loopback UDP relay whose one direction
// runs through GStreamer's network simulator. With a picture source that needs
// every bit it is given and a meter of the encoder's output rate.

#include <gio/gio.h>
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <string>

#include "engine/test_peer.hpp"

namespace kest::engine::testing {

// Moving waves under a little fresh noise: the finer the quantizer, the more
// of it the encoder keeps, so its output follows the rate it is given.
class NoiseGenerator {
 public:
  NoiseGenerator(std::shared_ptr<VideoTrackSource> source, int width, int height) : source_(std::move(source)) {
    thread_ = std::thread([this, width, height] {
      std::mt19937 random(7);
      std::vector<double> across(width), down(height);
      auto next = std::chrono::steady_clock::now();
      for (int frame = 0; !stop_; ++frame) {
        for (int x = 0; x < width; ++x) across[x] = std::sin(x / 9.0 + frame / 7.0);
        for (int y = 0; y < height; ++y) down[y] = std::cos(y / 13.0 - frame / 11.0);
        auto picture = I420Buffer::create(width, height);
        for (int y = 0; y < height; ++y) {
          uint8_t* row = picture->mutable_data_y() + y * picture->stride_y();
          for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(120 + 70 * across[x] * down[y] + (random() & 15));
        }
        const size_t chroma = static_cast<size_t>(picture->stride_u() + picture->stride_v()) * ((height + 1) / 2);
        uint8_t* uv = picture->mutable_data_u();
        for (size_t i = 0; i < chroma; ++i) uv[i] = static_cast<uint8_t>(120 + (random() & 15));
        source_->on_frame(VideoFrame{picture, time_micros()});
        next += std::chrono::microseconds(1'000'000 / 30);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~NoiseGenerator() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<VideoTrackSource> source_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Notes the size and time of every frame the sender's encoder gives out,
// passing each on; waits on the rate over a window.
class EncodedRate final : public FrameTransformerInterface {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLongestWindow = 5s;

  void transform(std::unique_ptr<TransformableFrameInterface> frame) override {
    const auto now = Clock::now();
    const auto* video = dynamic_cast<const TransformableVideoFrameInterface*>(frame.get());
    waiter_.update([&] {
      if (video && video->is_key_frame()) ++key_frames_;
      ++all_frames_;
      frames_.emplace_back(now, frame->get_data().size());
      while (now - frames_.front().first > kLongestWindow) frames_.pop_front();
    });
    if (auto callback = callback_.lock()) callback->on_transformed_frame(std::move(frame));
  }
  void register_transformed_frame_sink_callback(std::shared_ptr<TransformedFrameCallback> callback, uint32_t) override {
    callback_ = callback;
  }

  int key_frames() {
    int count = 0;
    waiter_.update([&] { count = key_frames_; });
    return count;
  }
  int frames() {
    int count = 0;
    waiter_.update([&] { count = all_frames_; });
    return count;
  }

  // Waits until the rate over the last `window` (wholly after `since`)
  // passes `done`; that rate in kbit/s, or nothing when the bound passed.
  template <typename Done>
  std::optional<int> wait_for(Clock::time_point since, Clock::duration window, Done done,
                              std::chrono::milliseconds bound) {
    std::optional<int> kbps;
    const bool reached = waiter_.wait_for(
        [&] {
          if (frames_.empty() || frames_.back().first - since < window) return false;
          const auto start = frames_.back().first - window;
          uint64_t bytes = 0;
          for (const auto& [time, size] : frames_)
            if (time > start) bytes += size;
          kbps = static_cast<int>(bytes * 8 / 1000 / std::chrono::duration<double>(window).count());
          return done(*kbps);
        },
        bound);
    return reached ? kbps : std::nullopt;
  }

 private:
  Waiter waiter_;
  std::deque<std::pair<Clock::time_point, size_t>> frames_;
  int key_frames_ = 0;
  int all_frames_ = 0;
  std::weak_ptr<TransformedFrameCallback> callback_;
};

// Two loopback UDP sockets that stand between two connections: what reaches
// `toward_receiver` leaves from `toward_sender` to the receiver's port,
// through GStreamer's network simulator, and what reaches `toward_sender`
// leaves from `toward_receiver` to the sender's port. Each side knows the
// other only as the relay's socket that faces it.
class SimulatedLink {
 public:
  static constexpr int kLimitKbps = 500;

  SimulatedLink() : toward_receiver_(bound_socket()), toward_sender_(bound_socket()) {}
  ~SimulatedLink() {
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
    for (GSocket* socket : {toward_receiver_, toward_sender_})
      if (socket) g_object_unref(socket);
  }
  int port_toward_receiver() const { return port_of(toward_receiver_); }
  int port_toward_sender() const { return port_of(toward_sender_); }

  // Starts forwarding between the two connections' own ports.
  bool start(int sender_port, int receiver_port) {
    if (!toward_receiver_ || !toward_sender_) return false;
    pipeline_ = gst_pipeline_new(nullptr);
    netsim_ = gst_element_factory_make("netsim", nullptr);
    if (!netsim_) return false;
    // Without a bucket the simulator lets everything through; this one holds
    // a second at the limit, as a bottleneck's queue would.
    g_object_set(netsim_, "max-bucket-size", kLimitKbps, nullptr);
    gst_bin_add(GST_BIN(pipeline_), netsim_);
    // Sockets are given before the elements open: a sink that opened its own
    // would send from a port that hears no reply.
    GstElement* to_receiver = forward(toward_receiver_, toward_sender_, receiver_port, netsim_, &sent_);
    GstElement* to_sender = forward(toward_sender_, toward_receiver_, sender_port, nullptr);
    return to_receiver && to_sender && gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
  // -1 lifts the limit.
  void limit_kbps(int kbps) { g_object_set(netsim_, "max-kbps", kbps, nullptr); }
  // RTP packets of a payload type that the sender sent into the link.
  int sent_packets(int payload_type) const { return sent_.packets[payload_type & 0x7f]; }
  // The share of packets toward the receiver that the link loses.
  void drop(double probability) {
    g_object_set(netsim_, "drop-probability", static_cast<gfloat>(probability), nullptr);
  }

 private:
  static GSocket* bound_socket() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    if (!socket) return nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    const bool bound = g_socket_bind(socket, address, FALSE, nullptr);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!bound) g_clear_object(&socket);
    return socket;
  }
  static int port_of(GSocket* socket) {
    GSocketAddress* address = socket ? g_socket_get_local_address(socket, nullptr) : nullptr;
    if (!address) return 0;
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
    g_object_unref(address);
    return port;
  }
  // RTP packets that entered the link, by payload type (the header is not
  // encrypted). RTCP's second byte is 192..223, which no RTP packet has
  // under a dynamic payload type with or without its marker.
  struct PacketCount {
    std::array<std::atomic<int>, 128> packets{};
    static GstPadProbeReturn count(GstPad*, GstPadProbeInfo* info, gpointer data) {
      GstMapInfo map;
      GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
      if (map.size >= 12 && (map.data[0] & 0xc0) == 0x80 && (map.data[1] < 192 || map.data[1] > 223))
        ++static_cast<PacketCount*>(data)->packets[map.data[1] & 0x7f];
      gst_buffer_unmap(buffer, &map);
      return GST_PAD_PROBE_OK;
    }
  };

  // udpsrc on `in` → [through] → udpsink from `out` to 127.0.0.1:`port`.
  GstElement* forward(GSocket* in, GSocket* out, int port, GstElement* through, PacketCount* count = nullptr) {
    GstElement* source = gst_element_factory_make("udpsrc", nullptr);
    GstElement* sink = gst_element_factory_make("udpsink", nullptr);
    if (!source || !sink) return nullptr;
    if (count) {
      GstPad* pad = gst_element_get_static_pad(source, "src");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PacketCount::count, count, nullptr);
      gst_object_unref(pad);
    }
    g_object_set(source, "socket", in, "close-socket", FALSE, nullptr);
    g_object_set(sink, "socket", out, "close-socket", FALSE, "host", "127.0.0.1", "port", port, "sync", FALSE,
                 "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), source, sink, nullptr);
    const bool linked = through ? gst_element_link_many(source, through, sink, nullptr)
                                : gst_element_link(source, sink);
    return linked ? sink : nullptr;
  }

  GSocket* toward_receiver_;
  GSocket* toward_sender_;
  GstElement* pipeline_ = nullptr;
  GstElement* netsim_ = nullptr;  // in pipeline_
  PacketCount sent_;
};

// The port of a connection's first UDP candidate, 0 when it has none.
inline int udp_port(Peer& peer) {
  int port = 0;
  peer.waiter.update([&] {
    for (const auto& c : peer.gathered)
      if (c.protocol == "udp") {
        port = c.port;
        break;
      }
  });
  return port;
}

// One track of noise sent from one connection to another through the
// simulated link, decoded into `sink`.
class NoiseCall {
 public:
  ~NoiseCall() {
    if (remote) remote->remove_sink(&sink);
  }
  // Empty once frames arrive, otherwise the step that failed.
  std::optional<std::string> start(int max_bitrate_bps) {
    auto factory = loopback_factory();
    if (!factory) return "no factory";
    sender = std::make_unique<Peer>(factory);
    receiver = std::make_unique<Peer>(factory);
    auto source = std::make_shared<VideoTrackSource>();
    RtpTransceiverInit init{RtpTransceiverDirection::SendOnly, {"s"}};
    RtpEncodingParameters encoding;
    encoding.max_bitrate_bps = max_bitrate_bps;
    init.send_encodings = {encoding};
    auto transceiver = sender->pc->add_transceiver(factory->create_video_track("noise", source), init);
    if (!transceiver) return "add_transceiver: " + transceiver.error().message();
    (*transceiver)->sender()->set_frame_transformer(rate);
    noise = std::make_unique<NoiseGenerator>(source, 640, 360);
    // The descriptions carry no candidates (none are gathered before the
    // offer); each side learns only the relay's socket that faces it.
    if (auto error = negotiate(*sender, *receiver)) return error;
    if (!sender->wait_gathering_complete() || !receiver->wait_gathering_complete()) return "no candidates";
    if (!link.start(udp_port(*sender), udp_port(*receiver))) return "the relay does not start";
    for (auto [peer, port] : {std::pair{sender.get(), link.port_toward_receiver()},
                              std::pair{receiver.get(), link.port_toward_sender()}}) {
      auto candidate = IceCandidate::parse(
          "", 0, "candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host");
      if (!candidate) return "candidate: " + candidate.error().message();
      peer->take_candidate(std::move(*candidate));
    }
    if (!receiver->waiter.wait_for([&] { return receiver->tracks.size() == 1; })) return "no remote track";
    remote = std::dynamic_pointer_cast<VideoTrack>(receiver->tracks[0]->receiver()->track());
    if (!remote) return "the remote track is not video";
    remote->add_or_update_sink(&sink, {});
    if (!sink.wait_frames(10, 30s)) return "no frames through the relay";
    return std::nullopt;
  }

  SimulatedLink link;
  FrameSink sink;
  std::unique_ptr<Peer> sender, receiver;
  std::shared_ptr<EncodedRate> rate = std::make_shared<EncodedRate>();
  std::unique_ptr<NoiseGenerator> noise;
  std::shared_ptr<VideoTrack> remote;
};

// Tests of the rate the encoder gives out over a window.
inline auto rate_over(int kbps) {
  return [kbps](int measured) { return measured > kbps; };
}
inline auto rate_under(int kbps) {
  return [kbps](int measured) { return measured < kbps; };
}

}  // namespace kest::engine::testing
