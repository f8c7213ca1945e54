#pragma once

#include <memory>

#include "engine/codec/video_codec.hpp"
#include "engine/media_branch.hpp"

namespace kest::engine {

class Thread;

// Null (and an error line) when the factory makes no encoder for the codec.
std::unique_ptr<SendBranch> create_video_send_branch(const RtpCodecCapability& codec,
                                                     std::shared_ptr<VideoEncoderFactory> factory, Environment env,
                                                     Thread* worker_thread);

}  // namespace kest::engine
