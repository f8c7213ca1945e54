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

// "application/x-rtp" caps of one codec; without the payload type, the caps
// match that codec under any payload type an offer gives it. A sender's caps
// (with the payload type) of a codec with transport-cc feedback carry the
// transport-cc header extension.
GstCaps* rtp_caps(const RtpCodecCapability& codec, bool with_payload_type);
// The caps of several codecs, in order.
GstCaps* rtp_caps(const std::vector<RtpCodecCapability>& codecs, bool with_payload_type);

}  // namespace kest::engine
