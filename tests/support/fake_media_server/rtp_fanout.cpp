/*
 * Fans RTP packets of a published track out to its subscribers. An appsink callback hands a packet
 * to RtpSource::push, which passes it to the attached RtpSinks; a sink rebuilds the header, keeps
 * the copy for retransmission and pushes it into its appsrc. Keyframe requests run the other way,
 * from sink to source to the publisher's callback. A source owns its sinks by shared pointer while
 * a sink refers back weakly, so neither keeps the other alive in a cycle. Locks protect the links,
 * history and levels, and are released before calls into the other side.
 */
#include "fake_media_server/rtp_fanout.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kest::test::media {

namespace {

std::atomic<std::uint64_t> total_forwarded{0};

// Whether a VP8 payload begins a keyframe: the first packet of the frame's
// first partition, whose payload header has the inverse key frame bit clear.
bool starts_vp8_keyframe(const std::uint8_t* payload, std::size_t size) {
  // Bit 0x10 marks the start of a partition and the low three bits are its index, so 0x10 and 0x90
  // pass but 0x11 or 0x00 do not.
  if (size < 1 || (payload[0] & 0x10) == 0 || (payload[0] & 0x07) != 0) return false;
  std::size_t offset = 1;
  // The optional descriptor bytes must be skipped to find the frame header: 90 80 81 02 has a
  // two-byte picture id, so offset goes 1, 2, 4 and payload[4] is tested.
  if (payload[0] & 0x80) {  // extended control bits
    if (size < 2) return false;
    const std::uint8_t extension = payload[1];
    offset = 2;
    if (extension & 0x80) {  // picture id, of one or two bytes
      if (size <= offset) return false;
      offset += (payload[offset] & 0x80) ? 2 : 1;
    }
    if (extension & 0x40) ++offset;  // TL0PICIDX
    // TID and KEYIDX share one byte, so either bit or both advance the offset by one.
    if (extension & 0x30) ++offset;  // TID / KEYIDX
  }
  return size > offset && (payload[offset] & 0x01) == 0;
}

// The sample is owned here and its buffer only borrowed, so push must be done with the buffer
// before the unref. A null sample still returns OK, which keeps the pipeline running.
GstFlowReturn sample_arrived(GstAppSink* appsink, gpointer source) {
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_OK;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) static_cast<RtpSource*>(source)->push(buffer);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

std::uint64_t forwarded_packets() { return total_forwarded.load(); }

namespace {
std::atomic<std::chrono::steady_clock::rep> paused_until{0};
}

// The pause covers all sources in the process. A later call replaces the deadline instead of
// adding to it, so a length of zero ends a pause at once.
void pause_forwarding(std::chrono::milliseconds length) {
  paused_until = (std::chrono::steady_clock::now() + length).time_since_epoch().count();
}

bool forwarding_paused() { return std::chrono::steady_clock::now().time_since_epoch().count() < paused_until.load(); }

RtpSink::RtpSink(GstElement* appsrc, int payload_type, std::shared_ptr<LinkConditions> links)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), payload_type_(payload_type), links_(std::move(links)) {}

RtpSink::~RtpSink() {
  for (GstBuffer* kept : history_)
    if (kept) gst_buffer_unref(kept);
  gst_object_unref(appsrc_);
}

void RtpSink::deliver(GstBuffer* packet) {
  // The payload is copied once per subscriber under a header of its own:
  // this subscriber's SSRC and payload type, and of the publisher's header
  // extensions none (their ids are the publisher's) but the send time the
  // subscriber's bandwidth estimate needs.
  GstRTPBuffer in = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &in)) return;
  const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&in));
  const guint size = gst_rtp_buffer_get_payload_len(&in);
  // The flag only records that a keyframe has begun; packets ahead of it are sent on all the same.
  if (awaiting_keyframe_.load() && starts_vp8_keyframe(payload, size)) awaiting_keyframe_ = false;
  const int send_time_id = send_time_id_.load();
  // 12 bytes of fixed header, plus 4 of extension header and 4 for the element: one id byte and
  // three of time.
  const std::size_t header = send_time_id > 0 ? 20 : 12;
  // The publisher's sequence number is kept, so the number a subscriber reports missing also finds
  // the packet in history_.
  const std::uint16_t sequence = gst_rtp_buffer_get_seq(&in);
  const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&in), ssrc = ssrc_.load();
  GstBuffer* copy = gst_buffer_new_allocate(nullptr, header + size, nullptr);
  GstMapInfo out;
  gst_buffer_map(copy, &out, GST_MAP_WRITE);
  std::uint8_t* bytes = out.data;
  bytes[0] = send_time_id > 0 ? 0x90 : 0x80;  // version 2, with or without an extension
  bytes[1] = static_cast<std::uint8_t>((gst_rtp_buffer_get_marker(&in) ? 0x80 : 0) | payload_type_);
  bytes[2] = static_cast<std::uint8_t>(sequence >> 8), bytes[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  }
  if (send_time_id > 0) {  // one-byte extensions (RFC 8285): one word holding abs-send-time
    // The low four bits hold the element's length minus one: three bytes give 2, so id 3 is
    // written as 0x32.
    const std::uint8_t extension[] = {0xBE, 0xDE, 0x00, 0x01, static_cast<std::uint8_t>(send_time_id << 4 | 2)};
    std::copy_n(extension, sizeof extension, bytes + 12);
  }
  std::copy_n(payload, size, bytes + header);
  gst_buffer_unmap(copy, &out);
  gst_rtp_buffer_unmap(&in);
  // Must come before history_ takes its reference: a buffer with two owners is not writable and
  // could not be mapped for the stamp.
  stamp_send_time(copy);
  {
    std::lock_guard guard(history_lock_);
    // A ring indexed by sequence number; the newcomer evicts the packet kHistory before it.
    // Storing precedes the simulated loss in send(), so a lost packet can still be retransmitted.
    GstBuffer*& kept = history_[sequence % kHistory];
    if (kept) gst_buffer_unref(kept);
    kept = gst_buffer_ref(copy);
  }
  std::shared_ptr<RtpSource> source;
  {
    std::lock_guard guard(lock_);
    source = source_.lock();
  }
  send(copy, source);
}

// Consumes the caller's reference on both paths: unreferenced when lost, handed to the appsrc
// otherwise. Without links_ nothing is lost.
void RtpSink::send(GstBuffer* packet, const std::shared_ptr<RtpSource>& source) {
  if (links_ && links_->lose_to_subscriber()) {
    if (source) source->count_loss();
    gst_buffer_unref(packet);
    return;
  }
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), packet);
}

void RtpSink::stamp_send_time(GstBuffer* packet) {
  // abs-send-time: seconds in 6.18 fixed point, 24 bits.
  GstMapInfo map;
  if (!gst_buffer_map(packet, &map, GST_MAP_WRITE)) return;
  if (map.size >= 20 && (map.data[0] & 0x10) && map.data[12] == 0xBE && map.data[13] == 0xDE) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // One second is 262144 units, so 1.5 s gives 393216, or 06 00 00 in bytes 17 to 19. Only the
    // low 24 bits are written, so the value wraps every 64 s.
    const auto fixed =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 262144 /
                                   1000000);
    for (int i = 0; i < 3; ++i) map.data[17 + i] = static_cast<std::uint8_t>(fixed >> (16 - 8 * i));
  }
  gst_buffer_unmap(packet, &map);
}

// Takes history_lock_ because retransmit() reads both values under it. A payload type of 0 means
// packets are resent as they were, without RTX.
void RtpSink::set_retransmission(int rtx_payload_type, std::uint32_t rtx_ssrc) {
  std::lock_guard guard(history_lock_);
  rtx_payload_type_ = rtx_payload_type;
  rtx_ssrc_ = rtx_ssrc;
}

void RtpSink::retransmit(std::uint16_t sequence) {
  GstBuffer* resent = nullptr;
  {
    std::lock_guard guard(history_lock_);
    GstBuffer* kept = history_[sequence % kHistory];
    GstRTPBuffer original = GST_RTP_BUFFER_INIT;
    if (!kept || !gst_rtp_buffer_map(kept, GST_MAP_READ, &original)) return;
    // Sequence numbers kHistory apart share a slot, so the kept packet may be a newer one; then
    // the requested one is gone and nothing is sent.
    if (gst_rtp_buffer_get_seq(&original) != sequence) {
      gst_rtp_buffer_unmap(&original);
      return;
    }
    if (rtx_payload_type_ == 0) {
      // The kept buffer may still be shared with the appsrc, so the fresh send time goes into a
      // deep copy.
      resent = gst_buffer_copy_deep(kept);
      stamp_send_time(resent);
    } else {
      // RTX: its own SSRC and sequence; the payload is the original sequence
      // number followed by the original payload.
      const guint size = gst_rtp_buffer_get_payload_len(&original);
      // Two extra bytes for the original number: a payload of 100 becomes 102, and sequence 0x1234
      // is written as 12 34.
      resent = gst_rtp_buffer_new_allocate(size + 2, 0, 0);
      GstRTPBuffer rtx = GST_RTP_BUFFER_INIT;
      if (gst_rtp_buffer_map(resent, GST_MAP_WRITE, &rtx)) {
        gst_rtp_buffer_set_payload_type(&rtx, static_cast<guint8>(rtx_payload_type_));
        gst_rtp_buffer_set_ssrc(&rtx, rtx_ssrc_);
        gst_rtp_buffer_set_seq(&rtx, rtx_sequence_++);
        gst_rtp_buffer_set_timestamp(&rtx, gst_rtp_buffer_get_timestamp(&original));
        gst_rtp_buffer_set_marker(&rtx, gst_rtp_buffer_get_marker(&original));
        auto* payload = static_cast<std::uint8_t*>(gst_rtp_buffer_get_payload(&rtx));
        payload[0] = static_cast<std::uint8_t>(sequence >> 8);
        payload[1] = static_cast<std::uint8_t>(sequence & 0xFF);
        std::copy_n(static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&original)), size, payload + 2);
        gst_rtp_buffer_unmap(&rtx);
      }
    }
    gst_rtp_buffer_unmap(&original);
  }
  std::shared_ptr<RtpSource> source;
  {
    std::lock_guard guard(lock_);
    source = source_.lock();
  }
  if (source) source->count_retransmission();
  // A resent packet passes through the same simulated loss and can be lost again.
  send(resent, source);
}

// Sets only the sink's way back to its source; packets flow once RtpSource::attach() adds the
// sink. Caps are rewritten only for a new, nonzero SSRC, on a copy because caps in use are shared.
// A new source always means waiting for a keyframe again.
void RtpSink::set_source(std::weak_ptr<RtpSource> source, std::uint32_t ssrc) {
  if (ssrc_.exchange(ssrc) != ssrc && ssrc != 0) {
    // The funnel in front of the bundled transport routes a subscriber's
    // keyframe request by the SSRC it names, which it learns from caps only;
    // without it every request from a subscriber is dropped there.
    GstCaps* current = nullptr;
    g_object_get(appsrc_, "caps", &current, nullptr);
    if (current) {
      GstCaps* caps = gst_caps_copy(current);
      gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
      g_object_set(appsrc_, "caps", caps, nullptr);
      gst_caps_unref(caps);
      gst_caps_unref(current);
    }
  }
  std::lock_guard guard(lock_);
  source_ = std::move(source);
  awaiting_keyframe_ = true;
}

void RtpSink::request_keyframe() {
  std::shared_ptr<RtpSource> source;
  {
    std::lock_guard guard(lock_);
    source = source_.lock();
  }
  if (source) source->request_keyframe();
}

RtpSource::RtpSource(std::function<void()> request_keyframe, std::function<void(RtpSource&)> first_packet)
    : request_keyframe_(std::move(request_keyframe)), first_packet_(std::move(first_packet)) {}

void RtpSource::push(GstBuffer* packet) {
  // Paused packets vanish before any counting, and cannot count as the first packet either.
  if (forwarding_paused()) return;
  ++received_;
  if (const int id = audio_level_id_.load(); id > 0) read_audio_level(packet, id);
  if (!seen_.load()) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp)) return;
    ssrc_ = gst_rtp_buffer_get_ssrc(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    seen_ = true;
    // Runs before the sinks are copied, so a sink attached during this callback receives this very
    // packet.
    if (first_packet_) first_packet_(*this);
  }
  // Delivery works on a copy so that lock_ is not held meanwhile; a sink detached during the loop
  // may still get this packet.
  std::vector<std::shared_ptr<RtpSink>> sinks;
  {
    std::lock_guard guard(lock_);
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->deliver(packet);
  // Counts packets handed to sinks, before simulated loss: three sinks of which one loses the
  // packet still add 3.
  forwarded_ += sinks.size();
  total_forwarded += sinks.size();
}

void RtpSource::read_audio_level(GstBuffer* packet, int id) {
  // Louder than -35 dBov counts as speech, as a real server counts it.
  constexpr int kLoudest = 35;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp)) return;
  gpointer data = nullptr;
  guint size = 0;
  const bool found = gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(id), 0, &data, &size);
  // The level is in -dBov, so 0 is loudest and 127 quietest; the mask drops the voice activity
  // bit, making 0x9E a level of 30. Packets without the extension are left out of the tally.
  const int level = found && size >= 1 ? static_cast<const std::uint8_t*>(data)[0] & 0x7F : -1;
  gst_rtp_buffer_unmap(&rtp);
  if (level < 0) return;
  std::lock_guard guard(levels_lock_);
  ++levels_.packets;
  if (level <= kLoudest) {
    ++levels_.loud;
    // Converts to linear amplitude: level 20 adds 0.1, level 0 adds 1.0.
    levels_.amplitude += std::pow(10.0, -level / 20.0);
  }
}

// Reading resets the tally, so each result covers the time since the previous call. The sum
// becomes a mean over loud packets: levels 0 and 20 give 1.1 / 2 = 0.55. With none loud it stays
// zero and the division is skipped.
RtpSource::AudioLevels RtpSource::take_audio_levels() {
  std::lock_guard guard(levels_lock_);
  AudioLevels taken = std::exchange(levels_, {});
  if (taken.loud > 0) taken.amplitude /= taken.loud;
  return taken;
}

// The appsink gets a bare pointer and no ownership, so the source must outlive its callbacks.
void RtpSource::feed_from(GstElement* appsink) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &sample_arrived;
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
}

void RtpSource::attach(const std::shared_ptr<RtpSink>& sink) {
  std::lock_guard guard(lock_);
  // A sink listed twice would send every packet twice, so a repeated attach does nothing.
  if (std::ranges::find(sinks_, sink) == sinks_.end()) sinks_.push_back(sink);
}

void RtpSource::detach(const RtpSink* sink) {
  std::lock_guard guard(lock_);
  std::erase_if(sinks_, [&](const auto& held) { return held.get() == sink; });
}

void RtpSource::set_keyframe_request_interval(std::chrono::milliseconds interval) {
  std::lock_guard guard(lock_);
  keyframe_interval_ = interval;
}

void RtpSource::request_keyframe() {
  {
    std::lock_guard guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    // The count test lets the first request through whatever the clock says. With a 500 ms
    // interval, requests at 0, 200 and 600 ms pass, drop and pass. Dropped ones are not queued;
    // the asker must ask again.
    if (keyframe_requests_.load() > 0 && now - last_keyframe_request_ < keyframe_interval_) return;
    last_keyframe_request_ = now;
    ++keyframe_requests_;
  }
  if (request_keyframe_) request_keyframe_();
}

}  // namespace kest::test::media
