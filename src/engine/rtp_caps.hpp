#pragma once
// Conversions between RTP codec records and the caps webrtcbin reads them from.

#include <gst/gst.h>

#include "engine/rtp_parameters.hpp"

namespace kest::engine {

// The transport-wide congestion-control header extension our video senders
// write, and the id our offers give it.
inline constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr int kTransportCcExtensionId = 3;

// The level of the sound, which our audio senders write, and its id in our
// offers.
inline constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
inline constexpr int kAudioLevelExtensionId = 1;

// "application/x-rtp" caps of one codec; without the payload type, the caps
// match that codec under any payload type an offer gives it. A sender's caps
// (with the payload type) of a codec with transport-cc feedback carry the
// transport-cc header extension, those of an audio codec the audio level.
GstCaps* rtp_caps(const RtpCodecCapability& codec, bool with_payload_type);
// The caps of several codecs, in order.
GstCaps* rtp_caps(const std::vector<RtpCodecCapability>& codecs, bool with_payload_type);

// Makes `payloader` write header extension `uri` under `id`, and no other;
// false when GStreamer has no writer for it. 0 writes none.
bool set_header_extension(GstElement* payloader, const char* uri, int id);

}  // namespace kest::engine
