#pragma once
// A frame buffer that carries an already encoded access unit, with the
// channels back to its producer: a keyframe-request flag and the rate the
// encoder asks for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/video_frame.hpp"

namespace kest::rtc::bridge {

enum class EncodedCodec : int { H264 = 0, H265 = 1, VP8 = 2, VP9 = 3, AV1 = 4 };
enum class EncodedFrameKind : int { Key = 0, Delta = 1 };

struct EncodedRateControlState {
  std::mutex mutex;
  bool rates_pending = false;
  std::uint64_t target_bitrate_bps = 0;
  double target_frame_rate = 0;
};

class EncodedVideoFrameBuffer final : public engine::VideoFrameBuffer {
 public:
  EncodedVideoFrameBuffer(EncodedCodec codec, EncodedFrameKind kind,
                          std::shared_ptr<const std::vector<std::uint8_t>> data, int width, int height)
      : codec_(codec), kind_(kind), data_(std::move(data)), width_(width), height_(height) {}

  engine::VideoFrameBufferType type() const override { return engine::VideoFrameBufferType::Native; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // An access unit has no picture before decoding.
  std::shared_ptr<engine::I420Buffer> to_i420() override { return nullptr; }

  EncodedCodec codec() const { return codec_; }
  EncodedFrameKind kind() const { return kind_; }
  const std::shared_ptr<const std::vector<std::uint8_t>>& data() const { return data_; }

  std::shared_ptr<std::atomic<bool>> keyframe_request;
  std::shared_ptr<EncodedRateControlState> rate_control;
  // Written by the video source that passes the frame on.
  const void* source = nullptr;
  std::uint64_t sequence = 0;

 private:
  EncodedCodec codec_;
  EncodedFrameKind kind_;
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
  int width_;
  int height_;
};

// The buffer as a pre-encoded one, or null; pixel buffers never are.
EncodedVideoFrameBuffer* as_encoded_video_frame_buffer(engine::VideoFrameBuffer* buffer);
void request_key_frame(EncodedVideoFrameBuffer* buffer);
void update_rate_control(EncodedVideoFrameBuffer* buffer, std::uint64_t bitrate_bps, double frame_rate);

}  // namespace kest::rtc::bridge
