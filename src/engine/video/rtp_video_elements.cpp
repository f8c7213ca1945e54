/*
 * Two GStreamer elements built on the RTP base classes carry encoded video frames to and from RTP
 * packets. The payloader takes its codec from the sink caps, has packetize split each buffer, and
 * pushes the pieces as one buffer list with the marker on the last. The depayloader feeds each
 * packet to a Reassembler, wraps a finished frame in a buffer without copying it again, and
 * requests a key frame upstream after a loss. Each instance owns a heap-allocated C++ state,
 * created in its init function and deleted in finalize; the caps must be set before frames flow,
 * as they choose the codec.
 */
#include "engine/video/rtp_video_elements.hpp"

#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "engine/video/rtp_video_packets.hpp"

namespace kest::engine {

namespace {

using rtp_video::Codec;

constexpr const char* kRtpCaps =
    "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string){ VP8, VP9, H264 }";
// Byte-stream with au alignment means one buffer holds a whole H.264 access unit with start codes,
// which both the SPS search and the packetizer rely on.
constexpr const char* kEncodedCaps =
    "video/x-vp8; video/x-vp9; video/x-h264, stream-format=(string)byte-stream, alignment=(string)au";
// Room for the header extensions the base class adds behind the fixed header.
constexpr guint kExtensionRoom = 16;
// A receiver that keeps losing packets asks for a key frame at most this often.
constexpr gint64 kKeyFrameRequestIntervalUs = 300'000;

std::optional<Codec> codec_of_media_type(const char* name) {
  if (g_str_equal(name, "video/x-vp8")) return Codec::Vp8;
  if (g_str_equal(name, "video/x-vp9")) return Codec::Vp9;
  if (g_str_equal(name, "video/x-h264")) return Codec::H264;
  return std::nullopt;
}

const char* encoding_name(Codec codec) {
  switch (codec) {
    case Codec::Vp9:
      return "VP9";
    case Codec::H264:
      return "H264";
    case Codec::Vp8:
      break;
  }
  return "VP8";
}

// The profile-level-id of the first SPS in an H.264 access unit, as six hex digits.
std::optional<std::string> h264_profile_level_id(std::span<const std::uint8_t> frame) {
  // Seven bytes are needed from each position: a three-byte start code, the NAL header and the
  // three profile bytes. For 00 00 01 67 42 e0 1f, 0x67 & 0x1f is 7 (an SPS), and the result is
  // "42e01f".
  for (std::size_t i = 0; i + 7 <= frame.size(); ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1f) == 7) {
      char hex[7];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", frame[i + 4], frame[i + 5], frame[i + 6]);
      return std::string(hex);
    }
  }
  return std::nullopt;
}

// Streaming-thread state of one payloader.
struct PayloaderState {
  Codec codec = Codec::Vp8;
  // A random 15-bit start; the id then goes up by one per frame.
  std::uint16_t picture_id = std::random_device{}() & 0x7fff;
  // The value last put in the source caps; empty until an SPS has been seen since the caps were
  // set.
  std::string profile_level_id;
};

// Streaming-thread state of one depayloader.
struct DepayloaderState {
  rtp_video::Reassembler reassembler{Codec::Vp8};
  // Monotonic time of the last key frame request; 0 means none was sent yet.
  gint64 last_request_us = 0;
};

}  // namespace

}  // namespace kest::engine

extern "C" {

// The parent struct must stay the first member, because GObject treats a pointer to the instance
// as a pointer to its parent. The state is a pointer because GObject allocates instances as raw
// zeroed memory and runs no C++ constructors.
struct KestRtpVideoPay {
  GstRTPBasePayload parent;
  kest::engine::PayloaderState* state;
};
struct KestRtpVideoPayClass {
  GstRTPBasePayloadClass parent_class;
};

struct KestRtpVideoDepay {
  GstRTPBaseDepayload parent;
  kest::engine::DepayloaderState* state;
};
struct KestRtpVideoDepayClass {
  GstRTPBaseDepayloadClass parent_class;
};

// These macros define the get_type functions and the parent_class pointers used below, and expect
// class_init and init functions with matching names.
G_DEFINE_TYPE(KestRtpVideoPay, kest_rtp_video_pay, GST_TYPE_RTP_BASE_PAYLOAD)
G_DEFINE_TYPE(KestRtpVideoDepay, kest_rtp_video_depay, GST_TYPE_RTP_BASE_DEPAYLOAD)

}  // extern "C"

namespace kest::engine {

namespace {

PayloaderState& state_of(GstRTPBasePayload* payload) { return *reinterpret_cast<KestRtpVideoPay*>(payload)->state; }
DepayloaderState& state_of(GstRTPBaseDepayload* depayload) {
  return *reinterpret_cast<KestRtpVideoDepay*>(depayload)->state;
}

gboolean pay_set_caps(GstRTPBasePayload* payload, GstCaps* caps) {
  if (gst_caps_is_empty(caps)) return FALSE;
  auto codec = codec_of_media_type(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
  if (!codec) return FALSE;
  auto& state = state_of(payload);
  state.codec = *codec;
  // The output caps set below carry no profile, so forgetting the old one makes the next frame
  // with an SPS announce it again, even if it is unchanged.
  state.profile_level_id.clear();
  gst_rtp_base_payload_set_options(payload, "video", TRUE, encoding_name(*codec), 90000);
  if (*codec == Codec::H264)
    return gst_rtp_base_payload_set_outcaps(payload, "packetization-mode", G_TYPE_STRING, "1", nullptr);
  return gst_rtp_base_payload_set_outcaps(payload, nullptr);
}

// Takes ownership of the buffer, so every path out of here has to release it.
GstFlowReturn pay_handle_buffer(GstRTPBasePayload* payload, GstBuffer* buffer) {
  auto& state = state_of(payload);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  const std::span<const std::uint8_t> frame(map.data, map.size);
  // The stream states its profile, as GStreamer's H.264 payloader does, so
  // that the description offers what is sent.
  if (state.codec == Codec::H264)
    if (auto profile = h264_profile_level_id(frame); profile && *profile != state.profile_level_id) {
      // Only a changed profile gets here, so the repeated SPS of later key frames does not
      // renegotiate the caps. This happens before the frame's packets are pushed, so the new caps
      // precede them.
      state.profile_level_id = *profile;
      gst_rtp_base_payload_set_outcaps(payload, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id",
                                       G_TYPE_STRING, profile->c_str(), nullptr);
    }
  const guint mtu = GST_RTP_BASE_PAYLOAD_MTU(payload);
  // The check keeps the unsigned subtraction from wrapping on a tiny MTU. With an MTU of 1200,
  // 1184 bytes remain after the extension room, and 1172 after the 12-byte fixed RTP header.
  const guint max_payload = gst_rtp_buffer_calc_payload_len(mtu > kExtensionRoom ? mtu - kExtensionRoom : mtu, 0, 0);
  const bool key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  auto packets = rtp_video::packetize(state.codec, frame, key_frame, state.picture_id, max_payload);
  // Stays within the 15 bits the payload descriptor has for it: 32767 is followed by 0.
  state.picture_id = (state.picture_id + 1) & 0x7fff;
  // The packets are vectors with their own copies of the bytes, so the frame can be unmapped
  // before they are written out.
  gst_buffer_unmap(buffer, &map);

  GstBufferList* list = gst_buffer_list_new_sized(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    GstBuffer* out = gst_rtp_base_payload_allocate_output_buffer(payload, packets[i].size(), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp);
    std::copy(packets[i].begin(), packets[i].end(), static_cast<std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp)));
    // The Reassembler completes a frame only on the marker, so exactly the last packet carries it.
    gst_rtp_buffer_set_marker(&rtp, i + 1 == packets.size());
    gst_rtp_buffer_unmap(&rtp);
    // All packets of a frame share its times and so get one RTP timestamp; the Reassembler drops
    // an unfinished frame when the timestamp changes.
    GST_BUFFER_PTS(out) = GST_BUFFER_PTS(buffer);
    GST_BUFFER_DTS(out) = GST_BUFFER_DTS(buffer);
    gst_buffer_list_add(list, out);
  }
  gst_buffer_unref(buffer);
  // An empty frame, or an H.264 one without a start code, yields no packets; it is skipped without
  // stopping the stream.
  if (gst_buffer_list_length(list) == 0) {
    gst_buffer_list_unref(list);
    return GST_FLOW_OK;
  }
  // The push takes over the list.
  return gst_rtp_base_payload_push_list(payload, list);
}

gboolean depay_set_caps(GstRTPBaseDepayload* depayload, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* name = gst_structure_get_string(s, "encoding-name");
  auto codec = name ? rtp_video::codec_of(name) : std::nullopt;
  // An older encoding name for VP9 that codec_of does not know.
  if (!codec && name && g_str_equal(name, "VP9-DRAFT-IETF-01")) codec = Codec::Vp9;
  if (!codec) return FALSE;
  // A fresh Reassembler discards any partial frame and the last sequence number, so the first
  // packet under new caps does not count as a gap.
  state_of(depayload).reassembler = rtp_video::Reassembler(*codec);
  GstCaps* out = gst_caps_from_string(*codec == Codec::Vp8   ? "video/x-vp8"
                                      : *codec == Codec::Vp9 ? "video/x-vp9"
                                                             : "video/x-h264, stream-format=(string)byte-stream, "
                                                               "alignment=(string)au");
  gboolean set = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(depayload), out);
  // Setting the caps on the pad does not take this reference.
  gst_caps_unref(out);
  return set;
}

void request_key_frame_after_loss(GstRTPBaseDepayload* depayload) {
  auto& state = state_of(depayload);
  if (!state.reassembler.take_loss()) return;
  const gint64 now = g_get_monotonic_time();
  // With a request at 1,000,000 us, a loss at 1,200,000 sends nothing and one at 1,300,000 sends
  // the next. The zero check lets the first request through at any clock value.
  if (state.last_request_us && now - state.last_request_us < kKeyFrameRequestIntervalUs) return;
  state.last_request_us = now;
  // An event pushed from the sink pad travels upstream, towards the RTP source. No running time is
  // given, so the key frame is wanted as soon as possible.
  gst_pad_push_event(GST_RTP_BASE_DEPAYLOAD_SINKPAD(depayload),
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

GstBuffer* depay_process(GstRTPBaseDepayload* depayload, GstRTPBuffer* rtp) {
  rtp_video::Packet packet;
  packet.sequence_number = gst_rtp_buffer_get_seq(rtp);
  packet.timestamp = gst_rtp_buffer_get_timestamp(rtp);
  packet.marker = gst_rtp_buffer_get_marker(rtp);
  // Only a view into the mapped packet; the Reassembler copies the bytes it keeps, so nothing
  // refers to the packet after push.
  packet.payload = {static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(rtp)),
                    gst_rtp_buffer_get_payload_len(rtp)};
  auto frame = state_of(depayload).reassembler.push(packet);
  // Comes before the early return because a dropped frame shows up as no frame at all.
  request_key_frame_after_loss(depayload);
  if (!frame) return nullptr;
  // The vector moves to the heap so that the buffer can use its bytes in place; the callback
  // deletes it when the buffer's memory is freed.
  auto* bytes = new std::vector<std::uint8_t>(std::move(frame->bytes));
  GstBuffer* out =
      gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
                                  [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); });
  // The payloader reads this same flag to tell key frames apart, so a forwarded frame keeps its
  // kind.
  if (!frame->key_frame) GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DELTA_UNIT);
  return out;
}

// Handles a loss reported by the base class: the partial frame is dropped and the request goes out
// without waiting for the next packet to reveal the gap.
gboolean depay_packet_lost(GstRTPBaseDepayload* depayload, GstEvent*) {
  state_of(depayload).reassembler.lose();
  request_key_frame_after_loss(depayload);
  return TRUE;
}

}  // namespace

// Creating the object from its type needs no registered plugin or element factory.
GstElement* make_rtp_video_payloader() { return GST_ELEMENT(g_object_new(kest_rtp_video_pay_get_type(), nullptr)); }

GstElement* make_rtp_video_depayloader() { return GST_ELEMENT(g_object_new(kest_rtp_video_depay_get_type(), nullptr)); }

}  // namespace kest::engine

extern "C" {

static void kest_rtp_video_pay_finalize(GObject* object) {
  // The state goes first, since the parent's finalize ends the instance it is read from.
  delete reinterpret_cast<KestRtpVideoPay*>(object)->state;
  G_OBJECT_CLASS(kest_rtp_video_pay_parent_class)->finalize(object);
}

static void kest_rtp_video_pay_class_init(KestRtpVideoPayClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kest_rtp_video_pay_finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  // The base class looks its pad templates up by the names "sink" and "src" when an instance is
  // created, so these names must stay.
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                   gst_caps_from_string(kest::engine::kEncodedCaps)));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kest::engine::kRtpCaps)));
  gst_element_class_set_static_metadata(element, "Kest RTP video payloader", "Codec/Payloader/Network/RTP",
                                        "Payloads VP8, VP9 and H.264 frames without reading the picture", "Kest");
  auto* base = GST_RTP_BASE_PAYLOAD_CLASS(klass);
  base->set_caps = kest::engine::pay_set_caps;
  base->handle_buffer = kest::engine::pay_handle_buffer;
}

static void kest_rtp_video_pay_init(KestRtpVideoPay* self) { self->state = new kest::engine::PayloaderState; }

static void kest_rtp_video_depay_finalize(GObject* object) {
  delete reinterpret_cast<KestRtpVideoDepay*>(object)->state;
  G_OBJECT_CLASS(kest_rtp_video_depay_parent_class)->finalize(object);
}

static void kest_rtp_video_depay_class_init(KestRtpVideoDepayClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kest_rtp_video_depay_finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  // Accepts one more encoding name than the payloader produces; depay_set_caps maps it to VP9.
  gst_element_class_add_pad_template(
      element,
      gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                           gst_caps_from_string("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
                                                "encoding-name=(string){ VP8, VP9, VP9-DRAFT-IETF-01, H264 }")));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                   gst_caps_from_string(kest::engine::kEncodedCaps)));
  gst_element_class_set_static_metadata(element, "Kest RTP video depayloader", "Codec/Depayloader/Network/RTP",
                                        "Reassembles VP8, VP9 and H.264 frames byte for byte", "Kest");
  auto* base = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);
  base->set_caps = kest::engine::depay_set_caps;
  base->process_rtp_packet = kest::engine::depay_process;
  base->packet_lost = kest::engine::depay_packet_lost;
}

static void kest_rtp_video_depay_init(KestRtpVideoDepay* self) { self->state = new kest::engine::DepayloaderState; }

}  // extern "C"
