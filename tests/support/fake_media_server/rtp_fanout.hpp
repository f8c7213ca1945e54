#pragma once
// Selective forwarding: the RTP of one published track goes, undecoded, to
// the senders of every subscriber; subscribers' keyframe requests go back to
// the publisher. Packets move on GStreamer streaming threads; sinks are
// attached and detached on the server thread.

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_media_server/link_conditions.hpp"

namespace kest::test::media {

class RtpSource;

// The sending end on a subscriber's connection: an appsrc linked to one of
// its transceivers, fed by at most one source at a time. As a real SFU does,
// packets leave with the sink's own SSRC for that source, so that a client
// sees a new stream when a transceiver is reused. What left is kept for
// retransmission (the last 500 packets, as a real server keeps them); a
// share of packets may be lost on the way (`links`).
class RtpSink {
 public:
  // Takes a reference to `appsrc`; packets leave with `payload_type`.
  RtpSink(GstElement* appsrc, int payload_type, std::shared_ptr<LinkConditions> links);
  ~RtpSink();
  RtpSink(const RtpSink&) = delete;
  RtpSink& operator=(const RtpSink&) = delete;

  void deliver(GstBuffer* packet);
  // How lost packets are resent: as RTX (RFC 4588) with that payload type
  // and SSRC when the subscriber accepted it, else as they were (0).
  void set_retransmission(int rtx_payload_type, std::uint32_t rtx_ssrc);
  // A subscriber's NACK of `sequence` (streaming thread): resent when still kept.
  void retransmit(std::uint16_t sequence);
  // The id of the abs-send-time header extension the subscriber took; 0: none.
  void set_send_time_id(int id) { send_time_id_ = id; }
  // A new source (or none) waits for its next keyframe.
  void set_source(std::weak_ptr<RtpSource> source, std::uint32_t ssrc);
  // A keyframe request from the subscriber, passed to the current source.
  void request_keyframe();
  // Video: no keyframe has left since the source was set or since
  // await_keyframe(); the server keeps asking the publisher for one meanwhile.
  bool awaiting_keyframe() const { return awaiting_keyframe_.load(); }
  // What left before the subscriber's transport was up never reached it.
  void await_keyframe() { awaiting_keyframe_ = true; }
  GstElement* appsrc() const { return appsrc_; }
  std::uint32_t ssrc() const { return ssrc_.load(); }

 private:
  void send(GstBuffer* packet, const std::shared_ptr<RtpSource>& source);  // takes the packet
  static void stamp_send_time(GstBuffer* packet);

  static constexpr std::size_t kHistory = 500;

  GstElement* appsrc_;
  const int payload_type_;
  const std::shared_ptr<LinkConditions> links_;
  std::atomic<std::uint32_t> ssrc_{0};
  std::atomic<bool> awaiting_keyframe_{true};
  std::atomic<int> send_time_id_{0};
  std::mutex lock_;
  std::weak_ptr<RtpSource> source_;  // under lock_
  std::mutex history_lock_;
  std::array<GstBuffer*, kHistory> history_{};  // under history_lock_; by sequence number modulo its size
  int rtx_payload_type_ = 0;                     // under history_lock_
  std::uint32_t rtx_ssrc_ = 0;                   // under history_lock_
  std::uint16_t rtx_sequence_ = 0;               // under history_lock_
};

class RtpSource : public std::enable_shared_from_this<RtpSource> {
 public:
  // `request_keyframe` asks the publisher for a keyframe (any thread);
  // `first_packet` runs once, on the streaming thread, when the SSRC is known.
  RtpSource(std::function<void()> request_keyframe, std::function<void(RtpSource&)> first_packet);

  void push(GstBuffer* packet);  // streaming thread; borrows the packet
  // Feeds this source from an appsink's samples; the source must outlive the
  // appsink's streaming.
  void feed_from(GstElement* appsink);
  void attach(const std::shared_ptr<RtpSink>& sink);
  void detach(const RtpSink* sink);
  // As a real server throttles them: at most one keyframe request per
  // `interval` reaches the publisher, however many subscribers ask.
  void request_keyframe();
  void set_keyframe_request_interval(std::chrono::milliseconds interval);

  // Audio: reads the level (RFC 6464) its packets carry in the one-byte
  // header extension `id`.
  void measure_audio_level(int id) { audio_level_id_ = id; }
  // What the packets' levels showed since the last call.
  struct AudioLevels {
    int packets = 0;      // that carried a level
    int loud = 0;         // of them, louder than the speaking threshold
    double amplitude = 0;  // the mean linear level (0..1) of the loud ones
  };
  AudioLevels take_audio_levels();

  std::uint32_t ssrc() const { return ssrc_.load(); }
  bool has_media() const { return seen_.load(); }
  std::uint64_t received() const { return received_.load(); }
  std::uint64_t forwarded() const { return forwarded_.load(); }
  std::uint64_t keyframe_requests() const { return keyframe_requests_.load(); }  // passed to the publisher
  std::uint64_t retransmitted() const { return retransmitted_.load(); }          // to subscribers, on their NACKs
  std::uint64_t lost() const { return lost_.load(); }                            // on the way to subscribers
  void count_retransmission() { ++retransmitted_; }
  void count_loss() { ++lost_; }

 private:
  void read_audio_level(GstBuffer* packet, int id);

  const std::function<void()> request_keyframe_;
  const std::function<void(RtpSource&)> first_packet_;
  std::atomic<bool> seen_{false};
  std::atomic<std::uint32_t> ssrc_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<std::uint64_t> keyframe_requests_{0};
  std::atomic<std::uint64_t> retransmitted_{0};
  std::atomic<std::uint64_t> lost_{0};
  std::mutex lock_;
  std::vector<std::shared_ptr<RtpSink>> sinks_;                  // under lock_
  std::chrono::steady_clock::time_point last_keyframe_request_;  // under lock_
  std::chrono::milliseconds keyframe_interval_{500};             // under lock_
  std::atomic<int> audio_level_id_{0};
  std::mutex levels_lock_;
  AudioLevels levels_;  // under levels_lock_; amplitude summed until taken
};

// Packets forwarded by every source of the process (for benchmarks).
std::uint64_t forwarded_packets();

// An outage: for `length` no RTP of any source of the process reaches the
// server or leaves it, as through a cut network.
void pause_forwarding(std::chrono::milliseconds length);
bool forwarding_paused();

}  // namespace kest::test::media
