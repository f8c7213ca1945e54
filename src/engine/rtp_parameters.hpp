/*
 * Plain value records that carry RTP settings between the engine's parts; apart from the MIME type
 * helpers they hold no logic. Capabilities describe what could be used, so payload types and ids
 * there are optional, while the Parameters records describe what is in use and hold definite ones.
 * An empty optional means that the value is not stated, which differs from zero.
 */
#pragma once
// RTP records of the engine: codecs, header extensions, encodings and the
// capabilities a sender offers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::engine {

enum class MediaType : int32_t { Audio = 0, Video = 1, Data = 2, Unsupported = 3 };

// "audio", "video", "data", or empty for any other value.
std::string media_type_name(MediaType type);

enum class RtpTransceiverDirection : int32_t { SendRecv = 0, SendOnly = 1, RecvOnly = 2, Inactive = 3, Stopped = 4 };

enum class RtcpFeedbackType : int32_t { Ccm = 0, Lntf = 1, Nack = 2, Remb = 3, TransportCc = 4 };
enum class RtcpFeedbackMessageType : int32_t { GenericNack = 0, Pli = 1, Fir = 2 };

struct RtcpFeedback {
  RtcpFeedbackType type = RtcpFeedbackType::Nack;
  std::optional<RtcpFeedbackMessageType> message_type;
  // Compares the message type too: Nack without one is not equal to Nack with GenericNack.
  bool operator==(const RtcpFeedback&) const = default;
};

// Codec parameters, ordered by key.
using CodecParameterMap = std::map<std::string, std::string>;

// Equality covers every field, including the payload type, the feedback and the case of the name.
// Two records of the same codec can therefore be unequal; set_codec_preferences() in
// rtp_transceiver.cpp matches by a looser rule.
struct RtpCodecCapability {
  std::string name;
  MediaType kind = MediaType::Audio;
  std::optional<int> clock_rate;
  std::optional<int> preferred_payload_type;
  std::optional<int> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  CodecParameterMap parameters;
  std::vector<std::string> scalability_modes;

  // Video with the name "VP8" gives "video/VP8". A kind without a media name gives a string that
  // begins with the slash.
  std::string mime_type() const { return media_type_name(kind) + "/" + name; }
  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpCodecParameters {
  std::string name;
  MediaType kind = MediaType::Audio;
  // Not optional here: the payload type is the format number read from the media section.
  int payload_type = 0;
  std::optional<int> clock_rate;
  std::optional<int> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  CodecParameterMap parameters;

  std::string mime_type() const { return media_type_name(kind) + "/" + name; }
};

// The same values as RtpTransceiverDirection but a separate type; RtpHeaderExtensionCapability
// below uses the transceiver's one.
enum class RtpExtensionDirection : int32_t { SendRecv = 0, SendOnly = 1, RecvOnly = 2, Inactive = 3, Stopped = 4 };

struct RtpExtension {
  std::string uri;
  int id = 0;
  bool encrypt = false;
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  std::optional<int> preferred_id;
  bool preferred_encrypt = false;
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
};

enum class Priority : int32_t { VeryLow = 0, Low = 1, Medium = 2, High = 3 };
enum class DegradationPreference : int32_t {
  Disabled = 0,
  MaintainFramerate = 1,
  MaintainResolution = 2,
  Balanced = 3
};
enum class FecMechanism : int32_t { Red = 0, RedAndUlpfec = 1, Flexfec = 2 };

// The settings of one outgoing stream. A default-constructed record is active, with no limits and
// no SSRC; RtpSender reports such a record while it has no branch.
struct RtpEncodingParameters {
  std::optional<uint32_t> ssrc;
  double bitrate_priority = 1.0;
  Priority network_priority = Priority::Low;
  std::optional<int> max_bitrate_bps;
  std::optional<int> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<int> num_temporal_layers;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode;
  bool active = true;
  std::string rid;
  bool adaptive_ptime = false;
};

struct RtcpParameters {
  // RtpSender::get_parameters() copies this from its one encoding.
  std::optional<uint32_t> ssrc;
  std::string cname;
  bool reduced_size = false;
  bool mux = true;
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpExtension> header_extensions;
  // RtpSender fills in exactly one and refuses to set any other number; RtpReceiver leaves the
  // list empty.
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  std::optional<DegradationPreference> degradation_preference;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<FecMechanism> fec;
};

struct RtpTransceiverInit {
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings;
};

}  // namespace kest::engine
