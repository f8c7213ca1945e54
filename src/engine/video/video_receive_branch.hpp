#pragma once

#include <memory>

#include "engine/codec/video_codec.hpp"
#include "engine/media_branch.hpp"

namespace kest::engine {

// Null when the encoding cannot be depayloaded here.
std::unique_ptr<ReceiveBranch> create_video_receive_branch(VideoCodecType type, std::unique_ptr<VideoDecoder> decoder,
                                                           std::shared_ptr<VideoTrack> track);

}  // namespace kest::engine
