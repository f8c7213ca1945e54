/*
 * Builds "application/x-rtp" caps from codec records and sets up the header extension a payloader
 * writes. Optional values a codec lacks are left out of the caps, so they do not restrict a match.
 * The list overload makes one structure for each codec through the single-codec one; both return
 * caps that the caller must unref.
 */
#include "engine/rtp_caps.hpp"

#include <gst/rtp/rtp.h>

#include <algorithm>
#include <string>

namespace kest::engine {

GstCaps* rtp_caps(const RtpCodecCapability& codec, bool with_payload_type) {
  std::string name = codec.name;
  // Caps strings compare by case and GStreamer writes encoding names in capitals, so "opus" has to
  // become "OPUS" to match.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, media_type_name(codec.kind).c_str(),
                                      "encoding-name", G_TYPE_STRING, name.c_str(), nullptr);
  if (codec.clock_rate) gst_structure_set(s, "clock-rate", G_TYPE_INT, *codec.clock_rate, nullptr);
  if (with_payload_type && codec.preferred_payload_type)
    gst_structure_set(s, "payload", G_TYPE_INT, *codec.preferred_payload_type, nullptr);
  // This field is a string, not an integer: 2 channels become "2".
  if (codec.num_channels)
    gst_structure_set(s, "encoding-params", G_TYPE_STRING, std::to_string(*codec.num_channels).c_str(), nullptr);
  for (const auto& fb : codec.rtcp_feedback) {
    const char* field = nullptr;
    // Nack feedback with any message type but Pli, or with none, counts as plain nack.
    if (fb.type == RtcpFeedbackType::Nack)
      field = fb.message_type == RtcpFeedbackMessageType::Pli ? "rtcp-fb-nack-pli" : "rtcp-fb-nack";
    else if (fb.type == RtcpFeedbackType::Ccm && fb.message_type == RtcpFeedbackMessageType::Fir)
      field = "rtcp-fb-ccm-fir";
    else if (fb.type == RtcpFeedbackType::TransportCc)
      field = "rtcp-fb-transport-cc";
    if (field) gst_structure_set(s, field, G_TYPE_BOOLEAN, TRUE, nullptr);
    // With the id 3 the field is named "extmap-3" and its value is the extension's URI.
    if (fb.type == RtcpFeedbackType::TransportCc && with_payload_type)
      gst_structure_set(s, ("extmap-" + std::to_string(kTransportCcExtensionId)).c_str(), G_TYPE_STRING,
                        kTransportCcUri, nullptr);
  }
  if (codec.kind == MediaType::Audio && with_payload_type)
    gst_structure_set(s, ("extmap-" + std::to_string(kAudioLevelExtensionId)).c_str(), G_TYPE_STRING, kAudioLevelUri,
                      nullptr);
  for (const auto& [key, value] : codec.parameters) {
    // The H.264 payloader states the profile and level of the stream it
    // carries; a fixed one here would refuse every other stream.
    if (name == "H264" && key == "profile-level-id") continue;
    gst_structure_set(s, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
  }
  GstCaps* caps = gst_caps_new_empty();
  // The caps take ownership of the structure, so it is not freed here.
  gst_caps_append_structure(caps, s);
  return caps;
}

GstCaps* rtp_caps(const std::vector<RtpCodecCapability>& codecs, bool with_payload_type) {
  GstCaps* caps = gst_caps_new_empty();
  // gst_caps_append takes over the caps it is given, so nothing is left to unref. An empty list
  // yields empty caps, which match nothing.
  for (const auto& codec : codecs) gst_caps_append(caps, rtp_caps(codec, with_payload_type));
  return caps;
}

bool set_header_extension(GstElement* payloader, const char* uri, int id) {
  // Cleared before the id is looked at, so an id of 0 or less leaves the payloader with no
  // extension, and so does a URI without a writer.
  g_signal_emit_by_name(payloader, "clear-extensions");
  if (id <= 0) return true;
  GstRTPHeaderExtension* extension = gst_rtp_header_extension_create_from_uri(uri);
  if (!extension) return false;
  gst_rtp_header_extension_set_id(extension, id);
  g_signal_emit_by_name(payloader, "add-extension", extension);
  // Drops the reference from the creation; the payloader holds its own.
  gst_object_unref(extension);
  return true;
}

}  // namespace kest::engine
