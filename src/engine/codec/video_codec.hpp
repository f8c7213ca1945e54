#pragma once
// Video encoder and decoder interfaces, their formats and factories.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/field_trials.hpp"
#include "engine/rtp_parameters.hpp"
#include "engine/video_frame.hpp"

namespace kest::engine {

enum class VideoCodecType { Generic = 0, VP8 = 1, VP9 = 2, AV1 = 3, H264 = 4, H265 = 5 };

// The codec of a name, ignoring ASCII case ("AV1X" reads as AV1, "HEVC" as H265).
VideoCodecType codec_type_from_name(std::string_view name);
std::string_view codec_name(VideoCodecType type);

struct SdpVideoFormat {
  std::string name;
  CodecParameterMap parameters;
  std::vector<std::string> scalability_modes;

  SdpVideoFormat() = default;
  explicit SdpVideoFormat(std::string name, CodecParameterMap parameters = {},
                          std::vector<std::string> scalability_modes = {})
      : name(std::move(name)), parameters(std::move(parameters)), scalability_modes(std::move(scalability_modes)) {}

  // Same name (ignoring case) and the codec-defining parameters agree: the
  // profile for VP9, AV1 and H.264 (profile-level-id's profile and the
  // packetization mode).
  bool is_same_codec(const SdpVideoFormat& other) const;
  bool is_codec_in_list(const std::vector<SdpVideoFormat>& formats) const;
  bool operator==(const SdpVideoFormat&) const = default;
  std::string to_string() const;
};

// The entry of `formats` that best matches `format`: the same codec, or for
// H.264 the same profile with another packetization mode; none when nothing does.
std::optional<SdpVideoFormat> fuzzy_match_sdp_video_format(const std::vector<SdpVideoFormat>& formats,
                                                           const SdpVideoFormat& format);

struct CodecSupport {
  bool is_supported = false;
  bool is_power_efficient = false;
};

enum class VideoFrameType { Empty, Key, Delta };

struct EncodedImage {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t rtp_timestamp = 0;
  int64_t capture_time_ms = 0;
  std::optional<int64_t> presentation_timestamp_us;
  VideoFrameType frame_type = VideoFrameType::Delta;
  int encoded_width = 0;
  int encoded_height = 0;
  VideoCodecType codec = VideoCodecType::Generic;

  std::span<const uint8_t> bytes() const { return data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>(); }
};

struct CodecSpecificInfo {
  VideoCodecType codec_type = VideoCodecType::Generic;
};

// Settings of an encoder session.
struct VideoCodec {
  VideoCodecType codec_type = VideoCodecType::VP8;
  int width = 0;
  int height = 0;
  int start_bitrate_kbps = 0;
  int max_bitrate_kbps = 0;
  int min_bitrate_kbps = 0;
  int max_framerate = 30;
  std::optional<std::string> scalability_mode;
  bool screen_content = false;
  int key_frame_interval = 3000;  // frames between unprompted keyframes
};

// Return codes of encoders and decoders.
inline constexpr int32_t kVideoCodecOk = 0;
inline constexpr int32_t kVideoCodecError = -1;
inline constexpr int32_t kVideoCodecUninitialized = -7;
inline constexpr int32_t kVideoCodecErrParameter = -4;

// Whether the frame types handed to an encoder ask for a keyframe.
bool wants_key_frame(const std::vector<VideoFrameType>* frame_types);

class EncodedImageCallback {
 public:
  struct Result {
    enum Error { Ok, ErrorSendFailed } error = Ok;
  };
  enum class DropReason { DroppedByMediaOptimizations, DroppedByEncoder };
  virtual ~EncodedImageCallback() = default;
  virtual Result on_encoded_image(const EncodedImage& image, const CodecSpecificInfo* info) = 0;
  virtual void on_dropped_frame(DropReason) {}
};

class VideoEncoder {
 public:
  struct Settings {
    int number_of_cores = 1;
    size_t max_payload_size = 1200;
  };
  struct RateControlParameters {
    uint32_t target_bitrate_bps = 0;
    double framerate_fps = 0;
  };
  struct EncoderInfo {
    std::string implementation_name;
    bool is_hardware_accelerated = false;
    bool supports_native_handle = false;
  };
  struct LossNotification {
    uint32_t timestamp_of_last_decodable = 0;
    uint32_t timestamp_of_last_received = 0;
  };

  virtual ~VideoEncoder() = default;
  virtual int32_t init_encode(const VideoCodec& codec, const Settings& settings) = 0;
  virtual int32_t register_encode_complete_callback(EncodedImageCallback* callback) = 0;
  virtual int32_t release() = 0;
  // `frame_types` asks for a keyframe when it holds VideoFrameType::Key.
  virtual int32_t encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) = 0;
  virtual void set_rates(const RateControlParameters& parameters) = 0;
  virtual void on_packet_loss_rate_update(float) {}
  virtual void on_rtt_update(int64_t) {}
  virtual void on_loss_notification(const LossNotification&) {}
  virtual EncoderInfo get_encoder_info() const = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  virtual void on_decoded(const VideoFrame& frame) = 0;
};

class VideoDecoder {
 public:
  struct Settings {
    std::optional<int> buffer_pool_size;
    int max_render_width = 0;
    int max_render_height = 0;
    int number_of_cores = 1;
    VideoCodecType codec_type = VideoCodecType::Generic;
  };

  virtual ~VideoDecoder() = default;
  virtual bool configure(const Settings& settings) = 0;
  // Decodes one access unit; every decoded picture goes to the callback with
  // the image's RTP timestamp.
  virtual int32_t decode(const EncodedImage& image, int64_t render_time_ms) = 0;
  virtual int32_t register_decode_complete_callback(DecodedImageCallback* callback) = 0;
  virtual int32_t release() = 0;
  virtual std::string implementation_name() const = 0;
};

class VideoEncoderFactory {
 public:
  // Picks the encoder of a sender; the engine asks it on rate, resolution and
  // encoder-failure changes whether to switch formats.
  class EncoderSelectorInterface {
   public:
    virtual ~EncoderSelectorInterface() = default;
    virtual void on_current_encoder(const SdpVideoFormat& format) = 0;
    virtual std::optional<SdpVideoFormat> on_available_bitrate(int bitrate_bps) = 0;
    virtual std::optional<SdpVideoFormat> on_resolution_change(int, int) { return std::nullopt; }
    virtual std::optional<SdpVideoFormat> on_encoder_broken() = 0;
  };

  virtual ~VideoEncoderFactory() = default;
  virtual std::vector<SdpVideoFormat> get_supported_formats() const = 0;
  virtual std::vector<SdpVideoFormat> get_implementations() const { return get_supported_formats(); }
  virtual CodecSupport query_codec_support(const SdpVideoFormat& format,
                                           std::optional<std::string> scalability_mode) const;
  virtual std::unique_ptr<VideoEncoder> create(const Environment& env, const SdpVideoFormat& format) = 0;
  virtual std::unique_ptr<EncoderSelectorInterface> get_encoder_selector() const { return nullptr; }
};

class VideoDecoderFactory {
 public:
  virtual ~VideoDecoderFactory() = default;
  virtual std::vector<SdpVideoFormat> get_supported_formats() const = 0;
  virtual CodecSupport query_codec_support(const SdpVideoFormat& format, bool reference_scaling) const;
  virtual std::unique_ptr<VideoDecoder> create(const Environment& env, const SdpVideoFormat& format) = 0;
};

}  // namespace kest::engine
