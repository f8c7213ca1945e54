#pragma once
// The RTP payloader and depayloader of every video sender and receiver, for
// VP8, VP9 and H.264 (the codec comes from the caps). GStreamer 1.22's own
// payloaders read the coded picture and so stop on, or cut, encrypted frames;
// these carry any frame as it is (see rtp_video_packets.hpp). The payloader
// keeps GstRTPBasePayload's properties (pt, ssrc, mtu, timestamp-offset) and
// header extension signals; the depayloader asks upstream for a key frame
// (a force-key-unit event) when it drops a frame.

#include <gst/gst.h>

namespace kest::engine {

// Floating references, as gst_element_factory_make gives them.
GstElement* make_rtp_video_payloader();
GstElement* make_rtp_video_depayloader();

}  // namespace kest::engine
