#pragma once
// One engine video frame: a shared buffer with rotation and timestamps.

#include <cstdint>
#include <memory>

#include "rtc/bridge/video_frame_buffer.hpp"

namespace kest::rtc::bridge {

struct VideoFrame {
  static constexpr const char* type_name = "VideoFrame";
  int rotation = 0;
  std::int64_t timestamp_us = 0;
  std::uint32_t rtp_timestamp = 0;
  std::shared_ptr<VideoFrameBuffer> buffer;
};

}  // namespace kest::rtc::bridge
