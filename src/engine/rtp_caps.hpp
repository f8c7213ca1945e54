#pragma once
// Conversions between RTP codec records and the caps webrtcbin reads them from.

#include <gst/gst.h>

#include "engine/rtp_parameters.hpp"

namespace kest::engine {

// "application/x-rtp" caps of one codec; without the payload type, the caps
// match that codec under any payload type an offer gives it.
GstCaps* rtp_caps(const RtpCodecCapability& codec, bool with_payload_type);
// The caps of several codecs, in order.
GstCaps* rtp_caps(const std::vector<RtpCodecCapability>& codecs, bool with_payload_type);

}  // namespace kest::engine
