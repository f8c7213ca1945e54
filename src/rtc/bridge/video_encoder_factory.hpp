#pragma once
// The video encoder factory the engine is given. Each sender may be pinned to
// an encoder backend through the format parameter
// "x-livekit-video-encoder-backend": "software" (the engine's software
// encoders), the hardware families (none is built in: they fall back with a
// warning) or "preencoded" (the pass-through encoder for video that arrives
// already encoded, which never falls back to a real encoder). Encoders other
// than the pass-through one sit behind a VideoEncoderWrapper. The factories
// keep no changing state and may be called from any engine thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/software_codecs.hpp"
#include "engine/codec/video_codec.hpp"
#include "rtc/bridge/encoder_backend.hpp"

namespace kest::rtc::bridge {

// A copy of the format without the backend parameter.
engine::SdpVideoFormat without_video_encoder_backend(engine::SdpVideoFormat format);
// Equal ignoring ASCII case, or both one of "H265" and "HEVC".
bool same_codec_name(std::string_view a, std::string_view b);

class InternalVideoEncoderFactory final : public engine::VideoEncoderFactory {
 public:
  // Reads LIVEKIT_PREFERRED_HW_ENCODER once and only logs about it.
  InternalVideoEncoderFactory();

  std::vector<engine::SdpVideoFormat> get_supported_formats() const override;
  std::vector<engine::SdpVideoFormat> get_implementations() const override;
  engine::CodecSupport query_codec_support(const engine::SdpVideoFormat& format,
                                           std::optional<std::string> scalability_mode) const override;
  std::unique_ptr<engine::VideoEncoder> create(const engine::Environment& env,
                                               const engine::SdpVideoFormat& format) override;
  std::vector<std::string> supported_codec_names(VideoEncoderBackend backend) const;

 private:
  struct Backend {
    VideoEncoderBackend backend;
    std::unique_ptr<engine::VideoEncoderFactory> factory;
  };

  // The entries a pinned backend asks for ("hardware" takes every hardware family).
  std::vector<const Backend*> entries_for(VideoEncoderBackend backend) const;
  std::unique_ptr<engine::VideoEncoder> create_pinned(const engine::Environment& env, VideoEncoderBackend backend,
                                                      const engine::SdpVideoFormat& format) const;
  bool pinned_matches(const Backend& entry, const engine::SdpVideoFormat& listed,
                      const engine::SdpVideoFormat& format) const;

  mutable engine::SoftwareVideoEncoderFactory software_;
  std::vector<Backend> backends_;
};

class VideoEncoderFactory final : public engine::VideoEncoderFactory {
 public:
  std::vector<engine::SdpVideoFormat> get_supported_formats() const override {
    return internal_.get_supported_formats();
  }
  std::vector<engine::SdpVideoFormat> get_implementations() const override { return internal_.get_implementations(); }
  engine::CodecSupport query_codec_support(const engine::SdpVideoFormat& format,
                                           std::optional<std::string> scalability_mode) const override {
    return internal_.query_codec_support(format, std::move(scalability_mode));
  }
  // None for a format that is not offered; the pass-through encoder bare,
  // any other encoder inside a VideoEncoderWrapper.
  std::unique_ptr<engine::VideoEncoder> create(const engine::Environment& env,
                                               const engine::SdpVideoFormat& format) override;
  std::vector<std::string> supported_codec_names(VideoEncoderBackend backend) const {
    return internal_.supported_codec_names(backend);
  }

 private:
  InternalVideoEncoderFactory internal_;
};

// In front of a real encoder: drops pre-encoded frames (they wait for the
// sender's switch to the pass-through backend) and carries each frame's
// presentation timestamp over to its encoded image.
class VideoEncoderWrapper final : public engine::VideoEncoder, public engine::EncodedImageCallback {
 public:
  static constexpr std::size_t kTimestampLimit = 300;

  explicit VideoEncoderWrapper(std::unique_ptr<engine::VideoEncoder> inner) : inner_(std::move(inner)) {}
  ~VideoEncoderWrapper() override;

  std::int32_t init_encode(const engine::VideoCodec& codec, const Settings& settings) override {
    return inner_->init_encode(codec, settings);
  }
  std::int32_t register_encode_complete_callback(engine::EncodedImageCallback* callback) override;
  std::int32_t release() override;
  std::int32_t encode(const engine::VideoFrame& frame, const std::vector<engine::VideoFrameType>* frame_types) override;
  void set_rates(const RateControlParameters& parameters) override { inner_->set_rates(parameters); }
  void on_packet_loss_rate_update(float rate) override { inner_->on_packet_loss_rate_update(rate); }
  void on_rtt_update(int64_t rtt_ms) override { inner_->on_rtt_update(rtt_ms); }
  void on_loss_notification(const LossNotification& notification) override {
    inner_->on_loss_notification(notification);
  }
  EncoderInfo get_encoder_info() const override { return inner_->get_encoder_info(); }

  Result on_encoded_image(const engine::EncodedImage& image, const engine::CodecSpecificInfo* info) override;
  void on_dropped_frame(DropReason reason) override;

 private:
  struct Stamp {
    std::uint32_t rtp_timestamp;
    std::int64_t presentation_timestamp_us;
  };

  engine::EncodedImageCallback* callback_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<Stamp> timestamps_;  // guarded by mutex_, oldest first
  std::unique_ptr<engine::VideoEncoder> inner_;
};

}  // namespace kest::rtc::bridge
