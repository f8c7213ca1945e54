#include "engine/video/video_branch_factory.hpp"

#include "engine/logging.hpp"
#include "engine/video/video_receive_branch.hpp"
#include "engine/video/video_send_branch.hpp"

namespace kest::engine {

namespace {

RtpCodecCapability video_codec(std::string name, int payload_type, CodecParameterMap parameters = {}) {
  RtpCodecCapability codec;
  codec.name = std::move(name);
  codec.kind = MediaType::Video;
  codec.clock_rate = 90000;
  codec.preferred_payload_type = payload_type;
  codec.rtcp_feedback = {{RtcpFeedbackType::Ccm, RtcpFeedbackMessageType::Fir},
                         {RtcpFeedbackType::Nack, RtcpFeedbackMessageType::Pli},
                         {RtcpFeedbackType::TransportCc, std::nullopt}};
  codec.parameters = std::move(parameters);
  return codec;
}

SdpVideoFormat format_of(const RtpCodecCapability& codec) { return SdpVideoFormat(codec.name, codec.parameters); }

}  // namespace

VideoBranchFactory::VideoBranchFactory(std::shared_ptr<VideoEncoderFactory> encoders,
                                       std::shared_ptr<VideoDecoderFactory> decoders, Environment env,
                                       Thread* worker_thread)
    : encoders_(std::move(encoders)),
      decoders_(std::move(decoders)),
      env_(std::move(env)),
      worker_thread_(worker_thread) {}

std::vector<RtpCodecCapability> VideoBranchFactory::codecs() const {
  std::vector<RtpCodecCapability> out;
  auto supported = encoders_->get_supported_formats();
  for (auto codec :
       {video_codec("VP8", 96), video_codec("VP9", 98, {{"profile-id", "0"}}),
        video_codec("H264", 102,
                    {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "42e01f"}})})
    if (format_of(codec).is_codec_in_list(supported)) out.push_back(std::move(codec));
  return out;
}

std::unique_ptr<SendBranch> VideoBranchFactory::create_send_branch(const RtpCodecCapability& codec) {
  return create_video_send_branch(codec, encoders_, env_, worker_thread_);
}

std::shared_ptr<MediaStreamTrack> VideoBranchFactory::create_remote_track(std::string id) {
  return std::make_shared<VideoTrack>(std::move(id), std::make_shared<VideoTrackSource>());
}

std::unique_ptr<ReceiveBranch> VideoBranchFactory::create_receive_branch(const std::string& encoding_name,
                                                                         std::shared_ptr<MediaStreamTrack> track) {
  auto type = codec_type_from_name(encoding_name);
  if (type == VideoCodecType::AV1) {
    logging::log(LoggingSeverity::Warning, "video_branch_factory.cpp",
                 "AV1 cannot be received: GStreamer 1.22 has no AV1 RTP depayloader");
    return nullptr;
  }
  return create_video_receive_branch(type, decoders_->create(env_, SdpVideoFormat(encoding_name)),
                                     std::dynamic_pointer_cast<VideoTrack>(track));
}

}  // namespace kest::engine
