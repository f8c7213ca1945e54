/*
 * Implements the sender, receiver and transceiver objects over webrtcbin's own transceiver. The
 * sender and receiver keep the application's settings and hand them to a media branch that may
 * come later or be replaced, so a setting made early is applied when the branch arrives.
 * Negotiated codecs are not stored but parsed from the connection's current descriptions on each
 * request. The transceiver reads mid and directions straight from the GStreamer object, and a
 * changed direction asks the connection to negotiate again. Connections are held weakly, so each
 * use first checks that one is still there.
 */
#include "engine/rtp_transceiver.hpp"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <utility>

#include "engine/codec/video_codec.hpp"
#include "engine/logging.hpp"
#include "engine/peer_connection.hpp"
#include "engine/rtp_caps.hpp"

namespace kest::engine {

namespace {

constexpr const char* kRtpTransceiverFile = "rtp_transceiver.cpp";

// Empty pieces are dropped, so doubled or trailing separators do no harm: "opus/48000/2" gives
// three pieces, "a//b" two. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The codecs a media section negotiated, in its order of formats.
std::vector<RtpCodecParameters> negotiated_codecs(const MediaSection& section, MediaType kind) {
  std::vector<RtpCodecParameters> out;
  for (const auto& format : section.formats) {
    RtpCodecParameters codec;
    codec.kind = kind;
    // Skips formats that are not payload numbers, such as a data channel section's
    // "webrtc-datachannel", on which std::stoi would throw.
    if (!std::all_of(format.begin(), format.end(), ::isdigit)) continue;
    codec.payload_type = std::stoi(format);
    // An rtpmap of "111 opus/48000/2" sets the name opus, the clock rate 48000 and 2 channels; "96
    // VP8/90000" leaves the channels unset.
    for (const auto& map : section.attributes("rtpmap")) {
      auto parts = split(map, ' ');
      if (parts.size() != 2 || parts[0] != format) continue;
      auto encoding = split(parts[1], '/');
      codec.name = std::string(encoding[0]);
      if (encoding.size() > 1) codec.clock_rate = std::atoi(std::string(encoding[1]).c_str());
      if (encoding.size() > 2) codec.num_channels = std::atoi(std::string(encoding[2]).c_str());
    }
    // From "111 minptime=10;useinbandfec=1" come two parameters. A piece without "=" is skipped,
    // and for a repeated key the first value stays, since emplace does not overwrite.
    for (const auto& fmtp : section.attributes("fmtp")) {
      auto space = fmtp.find(' ');
      if (space == std::string::npos || fmtp.substr(0, space) != format) continue;
      for (auto pair : split(std::string_view(fmtp).substr(space + 1), ';')) {
        auto eq = pair.find('=');
        if (eq != std::string_view::npos) codec.parameters.emplace(pair.substr(0, eq), pair.substr(eq + 1));
      }
    }
    // "96 nack pli" becomes Nack with Pli and a bare "96 nack" becomes GenericNack. Kinds not
    // listed here are left out.
    for (const auto& fb : section.attributes("rtcp-fb")) {
      auto parts = split(fb, ' ');
      if (parts.size() < 2 || parts[0] != format) continue;
      if (parts[1] == "nack")
        codec.rtcp_feedback.push_back({RtcpFeedbackType::Nack, parts.size() > 2 && parts[2] == "pli"
                                                                   ? RtcpFeedbackMessageType::Pli
                                                                   : RtcpFeedbackMessageType::GenericNack});
      else if (parts[1] == "ccm" && parts.size() > 2 && parts[2] == "fir")
        codec.rtcp_feedback.push_back({RtcpFeedbackType::Ccm, RtcpFeedbackMessageType::Fir});
      else if (parts[1] == "transport-cc")
        codec.rtcp_feedback.push_back({RtcpFeedbackType::TransportCc, std::nullopt});
    }
    // A payload type without an rtpmap line has no name and is not reported.
    if (!codec.name.empty()) out.push_back(std::move(codec));
  }
  return out;
}

// Gives an empty list when the connection is gone, the mid is not known yet, or there is no
// current description with that section. `local` picks our description or the remote one.
std::vector<RtpCodecParameters> codecs_for(const std::weak_ptr<PeerConnection>& weak, const std::string& mid,
                                           MediaType kind, bool local) {
  auto connection = weak.lock();
  if (!connection || mid.empty()) return {};
  auto description = local ? connection->current_local_description() : connection->current_remote_description();
  const MediaSection* section = description ? description->find_media(mid) : nullptr;
  return section ? negotiated_codecs(*section, kind) : std::vector<RtpCodecParameters>{};
}

GstWebRTCRTPTransceiverDirection to_native(RtpTransceiverDirection direction) {
  switch (direction) {
    case RtpTransceiverDirection::SendRecv:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case RtpTransceiverDirection::SendOnly:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case RtpTransceiverDirection::RecvOnly:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    // Stopped has no counterpart to set here and becomes inactive.
    default:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
  }
}

std::optional<RtpTransceiverDirection> from_native(GstWebRTCRTPTransceiverDirection direction) {
  switch (direction) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
      return RtpTransceiverDirection::SendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
      return RtpTransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
      return RtpTransceiverDirection::RecvOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE:
      return RtpTransceiverDirection::Inactive;
    // NONE ends up here. direction() turns it into Inactive, while current_direction() passes on
    // the missing value.
    default:
      return std::nullopt;
  }
}

// Looser than operator==: payload type, feedback and channels are ignored. For audio, "opus" and
// "OPUS" at 48000 match, while the same name at another clock rate does not. The size check must
// precede std::equal, which would otherwise read past a shorter second name.
bool same_codec(const RtpCodecCapability& a, const RtpCodecCapability& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == MediaType::Video)
    return SdpVideoFormat(a.name, a.parameters).is_same_codec(SdpVideoFormat(b.name, b.parameters));
  return codec_type_from_name(a.name) == codec_type_from_name(b.name) && a.name.size() == b.name.size() &&
         std::equal(a.name.begin(), a.name.end(), b.name.begin(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); }) &&
         a.clock_rate == b.clock_rate;
}

}  // namespace

RtpSender::RtpSender(MediaType kind, std::vector<std::string> stream_ids, std::weak_ptr<PeerConnection> connection)
    : kind_(kind), id_(create_random_uuid()), connection_(std::move(connection)), stream_ids_(std::move(stream_ids)) {}

std::shared_ptr<MediaStreamTrack> RtpSender::track() const {
  std::lock_guard lock(mutex_);
  return track_;
}

bool RtpSender::set_track(std::shared_ptr<MediaStreamTrack> track) {
  // Only a track of another kind is refused; null passes and takes the current track away.
  if (track && track->media_type() != kind_) return false;
  std::lock_guard lock(mutex_);
  // The branch is asked before track_ changes, so after a refusal the sender still reports the
  // track it had.
  if (branch_ && !branch_->set_track(track)) return false;
  track_ = std::move(track);
  return true;
}

std::vector<std::string> RtpSender::stream_ids() const {
  std::lock_guard lock(mutex_);
  return stream_ids_;
}

void RtpSender::set_stream_ids(std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  stream_ids_ = std::move(ids);
}

uint32_t RtpSender::ssrc() const {
  std::lock_guard lock(mutex_);
  // 0 stands for no branch, and so no stream yet.
  return branch_ ? branch_->ssrc() : 0;
}

RtpParameters RtpSender::get_parameters() const {
  RtpParameters parameters;
  std::string mid;
  {
    // The lock covers only the copying: codecs_for() calls into the connection, which should not
    // happen with mutex_ held.
    std::lock_guard lock(mutex_);
    mid = mid_;
    // One encoding is added with or without a branch, so front() below is valid and the result has
    // the count that set_parameters() demands.
    parameters.encodings.push_back(branch_ ? branch_->encoding() : RtpEncodingParameters{});
  }
  parameters.transaction_id = create_random_uuid();
  parameters.mid = mid;
  parameters.codecs = codecs_for(connection_, mid, kind_, true);
  parameters.rtcp.ssrc = parameters.encodings.front().ssrc;
  return parameters;
}

// Only the encoding is applied. Changes to the codecs, header extensions, mid or transaction id
// are ignored without an error.
RtcErrorOr<void> RtpSender::set_parameters(const RtpParameters& parameters) {
  if (parameters.encodings.size() != 1)
    return rtc_error(RtcErrorType::InvalidModification,
                     "Exactly one encoding can be sent: simulcast layers are not supported by this engine");
  std::lock_guard lock(mutex_);
  if (!branch_) return rtc_error(RtcErrorType::InvalidState, "The sender has no media to configure");
  return branch_->set_encoding(parameters.encodings.front());
}

void RtpSender::set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) {
  std::lock_guard lock(mutex_);
  // Kept as well as passed on, so that set_branch() can give it to a branch that comes later.
  transformer_ = transformer;
  if (branch_) branch_->set_frame_transformer(std::move(transformer));
}

void RtpSender::set_encoder_selector(std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector) {
  std::lock_guard lock(mutex_);
  selector_ = selector;
  if (branch_) branch_->set_encoder_selector(std::move(selector));
}

void RtpSender::set_branch(std::unique_ptr<SendBranch> branch) {
  std::lock_guard lock(mutex_);
  // Must come before the assignment below, which destroys the old branch and its encoding with it.
  // This carries bitrate limits and the like over a codec change; after a null branch there is
  // nothing to carry over.
  if (branch_ && branch) branch->set_encoding(branch_->encoding());
  branch_ = std::move(branch);
  if (!branch_) return;
  // A new branch knows nothing of the sender's settings, so the track, transformer and selector
  // are applied again.
  branch_->set_track(track_);
  if (transformer_) branch_->set_frame_transformer(transformer_);
  if (selector_) branch_->set_encoder_selector(selector_);
}

void RtpSender::set_mid(std::string mid) {
  std::lock_guard lock(mutex_);
  mid_ = std::move(mid);
}

RtpReceiver::RtpReceiver(MediaType kind, std::shared_ptr<MediaStreamTrack> track,
                         std::weak_ptr<PeerConnection> connection)
    : kind_(kind), id_(create_random_uuid()), track_(std::move(track)), connection_(std::move(connection)) {}

std::vector<std::shared_ptr<MediaStream>> RtpReceiver::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

void RtpReceiver::set_streams(std::vector<std::shared_ptr<MediaStream>> streams) {
  std::lock_guard lock(mutex_);
  streams_ = std::move(streams);
}

RtpParameters RtpReceiver::get_parameters() const {
  RtpParameters parameters;
  {
    std::lock_guard lock(mutex_);
    parameters.mid = mid_;
  }
  // Reads the remote description, unlike the sender, which reads the local one. As there, mutex_
  // is already released.
  parameters.codecs = codecs_for(connection_, parameters.mid, kind_, false);
  return parameters;
}

void RtpReceiver::set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) {
  std::lock_guard lock(mutex_);
  transformer_ = transformer;
  if (branch_) branch_->set_frame_transformer(std::move(transformer));
}

// True means only that a branch was there to ask, not that a key frame will come.
bool RtpReceiver::request_key_frame() {
  std::lock_guard lock(mutex_);
  if (!branch_) return false;
  branch_->request_key_frame();
  return true;
}

// Installs a new gate and branch and returns the previous gate, or null the first time. The old
// gate is not detached here; that is left to the caller.
std::shared_ptr<ReceiveGate> RtpReceiver::attach(std::shared_ptr<ReceiveGate> gate,
                                                 std::unique_ptr<ReceiveBranch> branch) {
  std::lock_guard lock(mutex_);
  branch_ = std::move(branch);
  if (branch_ && transformer_) branch_->set_frame_transformer(transformer_);
  std::swap(gate_, gate);
  return gate;
}

// Drops the branch and gives up the gate without detaching it. Afterwards set_receiving() does
// nothing and received_packets() is 0 until the next attach().
std::shared_ptr<ReceiveGate> RtpReceiver::release() {
  std::lock_guard lock(mutex_);
  branch_.reset();
  return std::exchange(gate_, nullptr);
}

void RtpReceiver::set_receiving(bool receiving) {
  std::lock_guard lock(mutex_);
  if (!gate_) return;
  if (receiving)
    gate_->open();
  else
    gate_->close();
}

// The count belongs to the gate, so it starts again from zero when a new one is attached.
uint64_t RtpReceiver::received_packets() const {
  std::lock_guard lock(mutex_);
  return gate_ ? gate_->received() : 0;
}

void RtpReceiver::set_mid(std::string mid) {
  std::lock_guard lock(mutex_);
  mid_ = std::move(mid);
}

RtpTransceiver::RtpTransceiver(GstWebRTCRTPTransceiver* transceiver, MediaType kind, std::shared_ptr<RtpSender> sender,
                               std::shared_ptr<RtpReceiver> receiver, std::weak_ptr<PeerConnection> connection)
    : transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      kind_(kind),
      sender_(std::move(sender)),
      receiver_(std::move(receiver)),
      connection_(std::move(connection)) {}

RtpTransceiver::~RtpTransceiver() { gst_object_unref(transceiver_); }

std::optional<std::string> RtpTransceiver::mid() const {
  // g_object_get returns a copy of the string that must be freed; it stays null while no mid is
  // assigned.
  gchar* mid = nullptr;
  g_object_get(transceiver_, "mid", &mid, nullptr);
  if (!mid) return std::nullopt;
  std::string out = mid;
  g_free(mid);
  return out;
}

// Constant, because stop_standard() only makes the transceiver inactive.
bool RtpTransceiver::stopped() const { return false; }

RtpTransceiverDirection RtpTransceiver::direction() const {
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  g_object_get(transceiver_, "direction", &direction, nullptr);
  return from_native(direction).value_or(RtpTransceiverDirection::Inactive);
}

RtcErrorOr<void> RtpTransceiver::set_direction(RtpTransceiverDirection direction) {
  if (direction == RtpTransceiverDirection::Stopped)
    return rtc_error(RtcErrorType::InvalidParameter, "The direction cannot be set to stopped");
  // Setting the direction it already has must not start a negotiation.
  if (direction == this->direction()) return {};
  g_object_set(transceiver_, "direction", to_native(direction), nullptr);
  // If the connection is gone the property is still changed, but nothing is negotiated and no
  // error is returned.
  if (auto connection = connection_.lock()) connection->request_negotiation();
  return {};
}

std::optional<RtpTransceiverDirection> RtpTransceiver::current_direction() const {
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  g_object_get(transceiver_, "current-direction", &direction, nullptr);
  return from_native(direction);
}

RtcErrorOr<void> RtpTransceiver::set_codec_preferences(std::vector<RtpCodecCapability> codecs) {
  auto connection = connection_.lock();
  MediaBranchFactory* factory = connection ? connection->branch_factory(kind_) : nullptr;
  if (!factory) return rtc_error(RtcErrorType::InvalidState, "The peer connection is gone");
  auto capabilities = factory->codecs();
  std::vector<RtpCodecCapability> effective;
  // All codecs are checked before anything is stored or replaced, so one unknown codec leaves the
  // earlier preferences as they were.
  for (auto& codec : codecs) {
    auto match = std::find_if(capabilities.begin(), capabilities.end(),
                              [&](const RtpCodecCapability& c) { return same_codec(c, codec); });
    if (match == capabilities.end())
      return rtc_error(RtcErrorType::InvalidModification,
                       "Invalid codec preferences: Missing codec from codec capabilities.");
    // Takes the factory's record, not the caller's, so the payload type, feedback and parameters
    // are the ones the engine supports.
    effective.push_back(*match);
  }
  {
    std::lock_guard lock(mutex_);
    preferences_ = std::move(codecs);
  }
  // An empty list resets to all the factory's codecs in its order, while codec_preferences() goes
  // on returning the empty list.
  if (effective.empty()) effective = capabilities;
  SendBranch* branch = sender_->branch();
  // The sending codec is the first preference. With H264 in use and VP8 now first, the branch is
  // replaced; a mere reordering further down leaves it alone.
  if (branch && !same_codec(branch->codec(), effective.front())) {
    // A failed replacement is only logged, and the preferences are still applied below. `branch`
    // is read again only on that path, as a successful replacement may have destroyed it.
    if (auto replaced = connection->replace_send_branch(*sender_, effective.front()); !replaced) {
      logging::log(LoggingSeverity::Warning, kRtpTransceiverFile, "{}; {} stays in use", replaced.error().message(),
                   branch->codec().name);
    }
  }
  // Payload types are included, and with them the header extensions that belong in an offer.
  GstCaps* caps = rtp_caps(effective, true);
  g_object_set(transceiver_, "codec-preferences", caps, nullptr);
  // The property setter holds its own reference, so ours is released.
  gst_caps_unref(caps);
  return {};
}

std::vector<RtpCodecCapability> RtpTransceiver::codec_preferences() const {
  std::lock_guard lock(mutex_);
  return preferences_;
}

void RtpTransceiver::stop_standard() {
  logging::log(LoggingSeverity::Warning, kRtpTransceiverFile,
               "Stopping a transceiver is not supported by webrtcbin 1.22; it is made inactive instead");
  // Taking the track away stops the sending source at once; the direction change takes effect only
  // with the next negotiation.
  sender_->set_track(nullptr);
  // The result can be ignored, since set_direction() fails only for Stopped.
  set_direction(RtpTransceiverDirection::Inactive);
}

}  // namespace kest::engine
