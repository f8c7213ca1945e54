#pragma once
// The pass-through "encoder" for senders pinned to the pre-encoded backend:
// which formats it serves, and the decision for each incoming access unit
// (hold after a gap until a key frame, normalise AV1, repeat the AV1 sequence
// header on key frames, pass the engine's target rate back to the producer).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/bridge/encoded_video_frame_buffer.hpp"
#include "rtc/bridge/video_format.hpp"

namespace kest::rtc::bridge {

enum class VideoCodecType : int { Generic = 0, VP8 = 1, VP9 = 2, AV1 = 3, H264 = 4, H265 = 5 };

// By exact format name; any other name is Generic (0).
VideoCodecType codec_type_of_name(std::string_view name);
VideoCodecType codec_type_of(EncodedCodec codec);

// The six formats the pass-through backend offers, in order.
const std::vector<VideoFormat>& passthrough_formats();

struct CodecSupport {
  bool supported = false;
  bool power_efficient = false;
  bool operator==(const CodecSupport&) const = default;
};
CodecSupport passthrough_codec_support(const VideoFormat& format, const std::optional<std::string>& scalability_mode);
// Whether the factory makes an encoder for the format.
bool passthrough_serves(const VideoFormat& format);

// Engine codec return codes.
inline constexpr int kCodecOk = 0;
inline constexpr int kCodecError = -1;
inline constexpr int kCodecBadParameter = -4;
inline constexpr int kCodecUninitialized = -7;

struct PassthroughSettings {
  VideoCodecType codec = VideoCodecType::Generic;
  std::optional<std::string> scalability_mode;
};

class PassthroughEncoderCore {
 public:
  static constexpr const char* kImplementationName = "Kest pre-encoded passthrough";

  explicit PassthroughEncoderCore(VideoCodecType codec) : codec_(codec) {}

  VideoCodecType codec() const { return codec_; }
  // -4 for no settings or another codec; otherwise keeps them (AV1 without a
  // scalability mode gets L1T1) and forgets the cached sequence header.
  int init_encode(const PassthroughSettings* settings);
  const std::optional<PassthroughSettings>& settings() const { return settings_; }
  void set_rates(std::uint64_t bitrate_bps, double frame_rate);

  enum class Verdict { Send, Hold, Refuse };
  struct Decision {
    Verdict verdict;
    int code;  // Send and Hold: 0; Refuse: the return code
    std::shared_ptr<const std::vector<std::uint8_t>> access_unit;  // Send only
  };
  // Everything Encode decides about one frame before it is packetized.
  Decision admit(engine::VideoFrameBuffer* buffer, bool key_frame_requested);
  // The callback refused the encoded image.
  int callback_failed(int error);

 private:
  Decision refuse(int code, const char* log_line);
  std::optional<std::vector<std::uint8_t>> prepare_av1(const std::vector<std::uint8_t>& unit, bool key);

  const VideoCodecType codec_;
  std::optional<PassthroughSettings> settings_;
  std::vector<std::uint8_t> sequence_header_;

  std::mutex rates_mutex_;
  std::uint64_t bitrate_bps_ = 0;
  double frame_rate_ = 0;
  bool rates_pending_ = false;

  bool in_sync_ = false;
  bool seen_previous_ = false;
  const void* previous_source_ = nullptr;
  std::uint64_t previous_sequence_ = 0;
};

}  // namespace kest::rtc::bridge
