/*
 * Declares one factory that turns a codec description, an encoder whose ownership passes in, and a
 * thread into a send branch.
 */
#pragma once

#include <memory>

#include "engine/codec/video_codec.hpp"
#include "engine/media_branch.hpp"

namespace kest::engine {

class Thread;

std::unique_ptr<SendBranch> create_video_send_branch(const RtpCodecCapability& codec,
                                                     std::unique_ptr<VideoEncoder> encoder, Thread* worker_thread);

}  // namespace kest::engine
