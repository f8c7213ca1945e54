#include "engine/video/video_send_branch.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include <deque>
#include <random>
#include <utility>

#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/rtp_caps.hpp"
#include "engine/thread.hpp"
#include "engine/video/rtp_video_elements.hpp"
#include "engine/video/transformable_video_frame.hpp"

namespace kest::engine {

namespace {

constexpr const char* kVideoSendBranchFile = "video_send_branch.cpp";
constexpr size_t kMaxPendingFrames = 3;

const char* encoded_caps(VideoCodecType type) {
  switch (type) {
    case VideoCodecType::VP9:
      return "video/x-vp9";
    case VideoCodecType::H264:
      return "video/x-h264,stream-format=byte-stream,alignment=au";
    default:
      return "video/x-vp8";
  }
}

// A starting bitrate for a picture size: about 0.07 bit per pixel at 30 fps.
int default_bitrate_kbps(int width, int height) {
  return std::clamp(static_cast<int>(static_cast<int64_t>(width) * height * 30 * 7 / 100 / 1000), 150, 2500);
}

// Numbers each packet across the transport under header extension `id`, so
// that the receiver's transport-cc feedback tells which arrived and when;
// 0 numbers none.
void set_transport_cc_extension(GstElement* payloader, int id) {
  if (!set_header_extension(payloader, kTransportCcUri, id))
    logging::log(LoggingSeverity::Warning, kVideoSendBranchFile,
                 "No transport-cc header extension: the sending rate stays fixed");
}

// The rate a congested link may push a sender down to, when the encoding
// sets no floor.
constexpr int kFloorBps = 50'000;

// The encoding state shared with the worker thread's tasks; it outlives the
// branch while a task still runs.
class Encoder final : public VideoSink,
                      public EncodedImageCallback,
                      public TransformedFrameCallback,
                      public std::enable_shared_from_this<Encoder> {
 public:
  Encoder(std::shared_ptr<VideoEncoderFactory> factory, Environment env, SdpVideoFormat format,
          std::unique_ptr<VideoEncoder> encoder, GstElement* appsrc, Thread* worker, uint32_t ssrc,
          uint8_t payload_type)
      : factory_(std::move(factory)),
        env_(std::move(env)),
        format_(std::move(format)),
        encoder_(std::move(encoder)),
        type_(codec_type_from_name(format_.name)),
        appsrc_(GST_ELEMENT(gst_object_ref(appsrc))),
        worker_(worker),
        ssrc_(ssrc),
        payload_type_(payload_type) {
    encoder_->register_encode_complete_callback(this);
  }
  ~Encoder() override {
    encoder_->release();
    gst_object_unref(appsrc_);
  }

  void on_frame(const VideoFrame& frame) override {
    {
      std::lock_guard lock(mutex_);
      // A few frames wait while the encoder is busy, so that a slow frame
      // does not cost the next one; beyond that the oldest gives way.
      if (pending_.size() == kMaxPendingFrames) pending_.pop_front();
      pending_.push_back(frame);
    }
    worker_->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->encode_pending();
    });
  }

  void request_key_frame() { key_frame_requested_ = true; }
  void set_track(std::weak_ptr<MediaStreamTrack> track) {
    std::lock_guard lock(mutex_);
    track_ = std::move(track);
  }

  RtcErrorOr<void> set_encoding(const RtpEncodingParameters& encoding) {
    if (encoding.scale_resolution_down_by && *encoding.scale_resolution_down_by < 1.0)
      return rtc_error(RtcErrorType::InvalidRange, "scale_resolution_down_by must be at least 1");
    if (encoding.max_framerate && *encoding.max_framerate < 0)
      return rtc_error(RtcErrorType::InvalidRange, "max_framerate must not be negative");
    std::lock_guard lock(mutex_);
    encoding_ = encoding;
    rates_changed_ = true;
    return {};
  }
  // The bandwidth estimate's share for this sender; bounded by bitrate_bounds().
  void set_target_bitrate(int bps) {
    std::lock_guard lock(mutex_);
    if (target_bps_ == bps) return;
    target_bps_ = bps;
    rates_changed_ = true;
  }
  std::pair<int, int> bitrate_bounds() const {
    std::lock_guard lock(mutex_);
    return bounds(encoding_, picture_width_, picture_height_);
  }
  RtpEncodingParameters encoding() const {
    std::lock_guard lock(mutex_);
    return encoding_;
  }
  void set_transformer(std::shared_ptr<FrameTransformerInterface> transformer) {
    if (transformer) transformer->register_transformed_frame_sink_callback(shared_from_this(), ssrc_);
    std::lock_guard lock(mutex_);
    transformer_ = std::move(transformer);
  }
  uint32_t ssrc() const { return ssrc_; }
  void set_selector(std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector) {
    std::lock_guard lock(mutex_);
    selector_ = std::move(selector);
  }

  Result on_encoded_image(const EncodedImage& image, const CodecSpecificInfo*) override {
    std::shared_ptr<FrameTransformerInterface> transformer;
    {
      std::lock_guard lock(mutex_);
      transformer = transformer_;
    }
    if (transformer)
      transformer->transform(std::make_unique<TransformableVideoFrame>(image, ssrc_, payload_type_,
                                                                       TransformableFrameInterface::Direction::Sender));
    else
      push(image.bytes(), image.frame_type == VideoFrameType::Key);
    return {};
  }

  void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) override {
    auto* video = dynamic_cast<TransformableVideoFrameInterface*>(frame.get());
    push(frame->get_data(), video && video->is_key_frame());
  }

 private:
  void push(std::span<const uint8_t> bytes, bool key) {
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

  void encode_pending() {
    VideoFrame frame;
    RtpEncodingParameters encoding;
    bool rates_changed;
    bool track_enabled;
    std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      frame = std::move(pending_.front());
      pending_.pop_front();
      encoding = encoding_;
      rates_changed = std::exchange(rates_changed_, false);
      auto track = track_.lock();
      track_enabled = !track || track->enabled();
      selector = selector_;
    }
    if (!encoding.active || !frame.buffer) return;
    if (encoding.max_framerate && *encoding.max_framerate > 0 && last_encoded_us_ &&
        frame.timestamp_us - *last_encoded_us_ < static_cast<int64_t>(0.9e6 / *encoding.max_framerate))
      return;
    // Native buffers (pre-encoded access units) go to the encoder untouched.
    if (frame.buffer->type() != VideoFrameBufferType::Native) {
      auto picture = prepare_picture(frame, encoding, track_enabled);
      if (!picture) return;
      frame.buffer = picture;
    }
    bool report_rates = rates_changed;
    // A selector installed while the encoder runs learns the current format
    // first, as one installed before the start does.
    if (selector != told_selector_) {
      told_selector_ = selector;
      if (initialized_ && selector) {
        selector->on_current_encoder(format_);
        report_rates = true;
      }
    }
    if (!initialized_ || frame.width() != codec_.width || frame.height() != codec_.height) {
      if (initialized_ && selector)
        if (auto format = selector->on_resolution_change(frame.width(), frame.height())) switch_encoder(*format);
      if (!start_encoder(frame.width(), frame.height(), encoding, selector.get())) return;
      // A started encoder is told its rate, and its selector may still switch on it.
      report_rates = true;
    }
    if (report_rates) {
      VideoEncoder::RateControlParameters rates;
      rates.target_bitrate_bps = target_rate(encoding);
      rates.framerate_fps = encoding.max_framerate.value_or(30);
      if (selector)
        if (auto format = selector->on_available_bitrate(static_cast<int>(rates.target_bitrate_bps)))
          if (switch_encoder(*format) && !start_encoder(frame.width(), frame.height(), encoding, selector.get()))
            return;
      encoder_->set_rates(rates);
    }
    if (frame.rtp_timestamp == 0) frame.rtp_timestamp = static_cast<uint32_t>(frame.timestamp_us * 90 / 1000);
    std::vector<VideoFrameType> types{key_frame_requested_.exchange(false) ? VideoFrameType::Key
                                                                           : VideoFrameType::Delta};
    if (encoder_->encode(frame, &types) != kVideoCodecOk) {
      key_frame_requested_ = true;
      if (selector)
        if (auto format = selector->on_encoder_broken()) switch_encoder(*format);
    }
    last_encoded_us_ = frame.timestamp_us;
  }

  // The picture to encode: scaled down as the encoding asks, black while the
  // track is disabled.
  std::shared_ptr<I420Buffer> prepare_picture(const VideoFrame& frame, const RtpEncodingParameters& encoding,
                                              bool track_enabled) {
    auto picture = frame.buffer->to_i420();
    if (!picture) return nullptr;
    if (encoding.scale_resolution_down_by && *encoding.scale_resolution_down_by > 1.0) {
      int w = std::max(2, static_cast<int>(picture->width() / *encoding.scale_resolution_down_by) & ~1);
      int h = std::max(2, static_cast<int>(picture->height() / *encoding.scale_resolution_down_by) & ~1);
      picture = I420Buffer::scaled(*picture, w, h);
    }
    if (!track_enabled) {
      auto black = I420Buffer::create(picture->width(), picture->height());
      black->fill(16, 128, 128);
      picture = black;
    }
    return picture;
  }

  static std::pair<int, int> bounds(const RtpEncodingParameters& encoding, int width, int height) {
    const int cap = encoding.max_bitrate_bps ? *encoding.max_bitrate_bps
                                             : default_bitrate_kbps(width, height) * 1000;
    return {std::min(encoding.min_bitrate_bps.value_or(kFloorBps), cap), cap};
  }

  // The encoder's rate: the bandwidth estimate's share within the bounds,
  // the cap before any estimate.
  int target_rate(const RtpEncodingParameters& encoding) {
    std::optional<int> target;
    {
      std::lock_guard lock(mutex_);
      picture_width_ = codec_.width;
      picture_height_ = codec_.height;
      target = target_bps_;
    }
    auto [floor, cap] = bounds(encoding, codec_.width, codec_.height);
    return target ? std::clamp(*target, floor, cap) : cap;
  }

  bool start_encoder(int width, int height, const RtpEncodingParameters& encoding,
                     VideoEncoderFactory::EncoderSelectorInterface* selector) {
    codec_.codec_type = type_;
    codec_.width = width;
    codec_.height = height;
    codec_.start_bitrate_kbps = target_rate(encoding) / 1000;
    codec_.max_framerate = encoding.max_framerate ? static_cast<int>(*encoding.max_framerate) : 30;
    VideoEncoder::Settings settings;
    settings.number_of_cores = 2;
    if (encoder_->init_encode(codec_, settings) != kVideoCodecOk) {
      logging::log(LoggingSeverity::Error, kVideoSendBranchFile, "Video encoder failed to start for {}x{}", width,
                   height);
      initialized_ = false;
      if (selector)
        if (auto format = selector->on_encoder_broken()) switch_encoder(*format);
      return false;
    }
    if (!initialized_)
      logging::log(LoggingSeverity::Info, kVideoSendBranchFile, "Sending {} from {} kbps", codec_name(type_),
                   codec_.start_bitrate_kbps);
    if (selector) selector->on_current_encoder(format_);
    initialized_ = true;
    key_frame_requested_ = true;
    return true;
  }

  // Replaces the encoder by one for `format` (a variant of the same codec);
  // false when the factory makes none.
  bool switch_encoder(const SdpVideoFormat& format) {
    auto encoder = factory_->create(env_, format);
    if (!encoder) {
      logging::log(LoggingSeverity::Warning, kVideoSendBranchFile, "No encoder for {}; keeping the current one",
                   format.to_string());
      return false;
    }
    encoder_->release();
    encoder_ = std::move(encoder);
    encoder_->register_encode_complete_callback(this);
    format_ = format;
    initialized_ = false;
    return true;
  }

  std::shared_ptr<VideoEncoderFactory> factory_;
  Environment env_;
  SdpVideoFormat format_;
  std::unique_ptr<VideoEncoder> encoder_;
  VideoCodecType type_;
  GstElement* appsrc_;
  Thread* worker_;
  uint32_t ssrc_;
  uint8_t payload_type_;
  mutable std::mutex mutex_;
  std::deque<VideoFrame> pending_;
  RtpEncodingParameters encoding_;
  bool rates_changed_ = false;
  std::optional<int> target_bps_;
  int picture_width_ = 0, picture_height_ = 0;  // of the last picture started with
  std::shared_ptr<FrameTransformerInterface> transformer_;
  std::atomic<bool> key_frame_requested_{true};
  std::weak_ptr<MediaStreamTrack> track_;
  std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector_;
  // The selector last told the current format (encoding thread only).
  std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> told_selector_;
  // Worker thread only.
  VideoCodec codec_;
  bool initialized_ = false;
  std::optional<int64_t> last_encoded_us_;
};

class VideoSendBranch final : public SendBranch {
 public:
  VideoSendBranch(const RtpCodecCapability& codec, std::shared_ptr<VideoEncoderFactory> factory, Environment env,
                  SdpVideoFormat format, std::unique_ptr<VideoEncoder> encoder, Thread* worker)
      : codec_(codec) {
    auto type = codec_type_from_name(codec.name);
    // Frames may be encrypted by the sender's transformer: the payloader
    // must not read the picture.
    GstElement* payloader = make_rtp_video_payloader();
    uint32_t ssrc = std::random_device{}();
    int pt = codec.preferred_payload_type.value_or(96);
    g_object_set(payloader, "pt", pt, "ssrc", ssrc, "mtu", 1200u, nullptr);
    set_transport_cc_extension(payloader, transport_cc_id_);
    payloader_ = payloader;
    auto [bin, appsrc] = gst::make_send_bin(encoded_caps(type), 30, payloader);
    bin_ = bin;

    encoder_ = std::make_shared<Encoder>(std::move(factory), std::move(env), std::move(format), std::move(encoder),
                                         appsrc, worker, ssrc, static_cast<uint8_t>(pt));
    // Keyframe requests (PLI, FIR) travel upstream as force-key-unit events.
    GstPad* appsrc_pad = gst_element_get_static_pad(appsrc, "src");
    gst::add_weak_probe(appsrc_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, encoder_,
                        [](Encoder& encoder, GstPadProbeInfo* info) {
                          if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                            encoder.request_key_frame();
                          return GST_PAD_PROBE_OK;
                        });
    gst_object_unref(appsrc_pad);
  }

  ~VideoSendBranch() override {
    set_track(nullptr);
    gst_object_unref(bin_);
  }

  GstElement* element() override { return bin_; }
  const RtpCodecCapability& codec() const override { return codec_; }

  bool set_track(std::shared_ptr<MediaStreamTrack> track) override {
    auto video = std::dynamic_pointer_cast<VideoTrack>(track);
    if (track && !video) return false;
    std::lock_guard lock(mutex_);
    if (track_) track_->remove_sink(encoder_.get());
    track_ = video;
    encoder_->set_track(track_);
    if (track_) {
      encoder_->request_key_frame();
      track_->add_or_update_sink(encoder_.get(), {});
    }
    return true;
  }

  RtcErrorOr<void> set_encoding(const RtpEncodingParameters& encoding) override {
    return encoder_->set_encoding(encoding);
  }
  RtpEncodingParameters encoding() const override {
    auto encoding = encoder_->encoding();
    encoding.ssrc = encoder_->ssrc();
    return encoding;
  }
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) override {
    encoder_->set_transformer(std::move(transformer));
  }
  uint32_t ssrc() const override { return encoder_->ssrc(); }
  void set_target_bitrate(int bps) override { encoder_->set_target_bitrate(bps); }
  void set_header_extension_id(std::string_view uri, int id) override {
    if (uri != kTransportCcUri) return;
    std::lock_guard lock(mutex_);
    if (id == transport_cc_id_) return;
    transport_cc_id_ = id;
    set_transport_cc_extension(payloader_, id);
  }
  std::optional<std::pair<int, int>> bitrate_bounds() const override { return encoder_->bitrate_bounds(); }
  void set_encoder_selector(std::shared_ptr<VideoEncoderFactory::EncoderSelectorInterface> selector) override {
    encoder_->set_selector(std::move(selector));
  }

 private:
  RtpCodecCapability codec_;
  GstElement* bin_;
  GstElement* payloader_;  // in bin_
  std::shared_ptr<Encoder> encoder_;
  std::mutex mutex_;
  std::shared_ptr<VideoTrack> track_;
  int transport_cc_id_ = kTransportCcExtensionId;
};

}  // namespace

std::unique_ptr<SendBranch> create_video_send_branch(const RtpCodecCapability& codec,
                                                     std::shared_ptr<VideoEncoderFactory> factory, Environment env,
                                                     Thread* worker_thread) {
  SdpVideoFormat format(codec.name, codec.parameters);
  auto encoder = factory->create(env, format);
  if (!encoder) {
    logging::log(LoggingSeverity::Error, kVideoSendBranchFile, "No VideoEncoder found for {}", codec.name);
    return nullptr;
  }
  return std::make_unique<VideoSendBranch>(codec, std::move(factory), std::move(env), std::move(format),
                                           std::move(encoder), worker_thread);
}

}  // namespace kest::engine
