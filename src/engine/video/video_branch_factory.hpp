#pragma once
// The video kind of media: send branches encode a track's frames with the
// factory's encoders and payload them; receive branches depayload, decode and
// feed the receiver's track.

#include <memory>

#include "engine/codec/video_codec.hpp"
#include "engine/media_branch.hpp"

namespace kest::engine {

class Thread;

class VideoBranchFactory final : public MediaBranchFactory {
 public:
  // `worker_thread` runs the encoders.
  VideoBranchFactory(std::shared_ptr<VideoEncoderFactory> encoders, std::shared_ptr<VideoDecoderFactory> decoders,
                     Environment env, Thread* worker_thread);

  MediaType kind() const override { return MediaType::Video; }
  // VP8, VP9 and H.264, each when an encoder for it exists. AV1 is left out:
  // GStreamer 1.22 has no AV1 RTP payloader.
  std::vector<RtpCodecCapability> codecs() const override;
  std::unique_ptr<SendBranch> create_send_branch(const RtpCodecCapability& codec) override;
  std::shared_ptr<MediaStreamTrack> create_remote_track(std::string id) override;
  std::unique_ptr<ReceiveBranch> create_receive_branch(const std::string& encoding_name,
                                                       std::shared_ptr<MediaStreamTrack> track) override;

 private:
  std::shared_ptr<VideoEncoderFactory> encoders_;
  std::shared_ptr<VideoDecoderFactory> decoders_;
  Environment env_;
  Thread* worker_thread_;
};

}  // namespace kest::engine
