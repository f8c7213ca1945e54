#pragma once
// The pass-through "encoder" for senders pinned to the pre-encoded backend:
// which formats it serves, and for each incoming access unit the decision
// (hold after a gap until a key frame, normalise AV1, repeat the AV1 sequence
// header on key frames, pass the engine's target rate back to the producer).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/video_codec.hpp"
#include "rtc/bridge/encoded_video_frame_buffer.hpp"

namespace kest::rtc::bridge {

// By exact format name; any other name (also "h264") is Generic.
engine::VideoCodecType codec_type_of_name(std::string_view name);
engine::VideoCodecType codec_type_of(EncodedCodec codec);

// The six formats the pass-through backend offers, in order.
const std::vector<engine::SdpVideoFormat>& passthrough_formats();
engine::CodecSupport passthrough_codec_support(const engine::SdpVideoFormat& format,
                                               const std::optional<std::string>& scalability_mode);
// Whether the factory makes an encoder for the format.
bool passthrough_serves(const engine::SdpVideoFormat& format);

// What the encoder decides about each frame, apart from the engine's
// callback.
class PassthroughEncoderCore {
 public:
  explicit PassthroughEncoderCore(engine::VideoCodecType codec) : codec_(codec) {}

  engine::VideoCodecType codec() const { return codec_; }
  // -4 for settings of another codec; otherwise keeps them (AV1 without a
  // scalability mode gets L1T1) and forgets the cached sequence header.
  int init_encode(const engine::VideoCodec& settings);
  const std::optional<engine::VideoCodec>& settings() const { return settings_; }
  void set_rates(std::uint64_t bitrate_bps, double frame_rate);

  enum class Verdict { Send, Hold, Refuse };
  struct Decision {
    Verdict verdict;
    int code;                                                      // Send and Hold: 0; Refuse: the return code
    std::shared_ptr<const std::vector<std::uint8_t>> access_unit;  // Send only
    bool key = false;
  };
  Decision admit(engine::VideoFrameBuffer* buffer, bool key_frame_requested);
  // The callback refused the encoded image.
  int callback_failed(int error);

 private:
  Decision refuse(int code, const char* log_line);
  std::optional<std::vector<std::uint8_t>> prepare_av1(const std::vector<std::uint8_t>& unit, bool key);

  const engine::VideoCodecType codec_;
  std::optional<engine::VideoCodec> settings_;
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

class PassthroughVideoEncoder final : public engine::VideoEncoder {
 public:
  static constexpr const char* kImplementationName = "Kest pre-encoded passthrough";

  explicit PassthroughVideoEncoder(engine::SdpVideoFormat format)
      : format_(std::move(format)), core_(codec_type_of_name(format_.name)) {}

  std::int32_t init_encode(const engine::VideoCodec& codec, const Settings& settings) override;
  std::int32_t register_encode_complete_callback(engine::EncodedImageCallback* callback) override;
  std::int32_t release() override;
  std::int32_t encode(const engine::VideoFrame& frame, const std::vector<engine::VideoFrameType>* frame_types) override;
  void set_rates(const RateControlParameters& parameters) override;
  EncoderInfo get_encoder_info() const override;

 private:
  engine::SdpVideoFormat format_;
  PassthroughEncoderCore core_;
  engine::EncodedImageCallback* callback_ = nullptr;
};

class PassthroughVideoEncoderFactory final : public engine::VideoEncoderFactory {
 public:
  std::vector<engine::SdpVideoFormat> get_supported_formats() const override { return passthrough_formats(); }
  engine::CodecSupport query_codec_support(const engine::SdpVideoFormat& format,
                                           std::optional<std::string> scalability_mode) const override {
    return passthrough_codec_support(format, scalability_mode);
  }
  std::unique_ptr<engine::VideoEncoder> create(const engine::Environment& env,
                                               const engine::SdpVideoFormat& format) override;
};

}  // namespace kest::rtc::bridge
