// VP8 and VP9 through libvpx.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <thread>

#include <algorithm>

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

constexpr int kDefaultBitrateKbps = 1500;

class LibvpxEncoder final : public VideoEncoder {
 public:
  explicit LibvpxEncoder(VideoCodecType type) : type_(type) {}
  ~LibvpxEncoder() override { release(); }

  int32_t init_encode(const VideoCodec& codec, const Settings& settings) override {
    release();
    if (codec.width <= 0 || codec.height <= 0) return kVideoCodecErrParameter;
    vpx_codec_iface_t* iface = type_ == VideoCodecType::VP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK) return kVideoCodecError;
    cfg.g_w = codec.width;
    cfg.g_h = codec.height;
    cfg.g_timebase = {1, 90000};
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = type_ == VideoCodecType::VP8 ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    cfg.g_threads = std::clamp(settings.number_of_cores, 1, 4);
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = codec.start_bitrate_kbps > 0 ? codec.start_bitrate_kbps : kDefaultBitrateKbps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = codec.key_frame_interval;
    if (vpx_codec_enc_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) {
      logging::log(LoggingSeverity::Error, "vpx_codec.cpp", "libvpx encoder init failed: {}", vpx_codec_error(&ctx_));
      return kVideoCodecError;
    }
    initialized_ = true;
    cfg_ = cfg;
    vpx_codec_control(&ctx_, VP8E_SET_CPUUSED, type_ == VideoCodecType::VP8 ? -6 : 7);
    if (type_ == VideoCodecType::VP9) {
      vpx_codec_control(&ctx_, VP9E_SET_ROW_MT, 1);
      vpx_codec_control(&ctx_, VP9E_SET_AQ_MODE, 3);
    } else {
      vpx_codec_control(&ctx_, VP8E_SET_STATIC_THRESHOLD, 1);
    }
    codec_ = codec;
    return kVideoCodecOk;
  }

  int32_t register_encode_complete_callback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (initialized_) vpx_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  int32_t encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (!initialized_ || !callback_) return kVideoCodecUninitialized;
    auto i420 = frame.buffer ? frame.buffer->to_i420() : nullptr;
    if (!i420) return kVideoCodecErrParameter;
    if (i420->width() != static_cast<int>(cfg_.g_w) || i420->height() != static_cast<int>(cfg_.g_h)) {
      VideoCodec resized = codec_;
      resized.width = i420->width();
      resized.height = i420->height();
      resized.start_bitrate_kbps = cfg_.rc_target_bitrate;
      if (init_encode(resized, Settings{static_cast<int>(cfg_.g_threads)}) != kVideoCodecOk) return kVideoCodecError;
    }
    vpx_image_t image;
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, i420->width(), i420->height(), 1, const_cast<uint8_t*>(i420->data_y()));
    image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(i420->data_y());
    image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(i420->data_u());
    image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(i420->data_v());
    image.stride[VPX_PLANE_Y] = i420->stride_y();
    image.stride[VPX_PLANE_U] = i420->stride_u();
    image.stride[VPX_PLANE_V] = i420->stride_v();
    bool key = wants_key_frame(frame_types);
    vpx_codec_pts_t pts = frame.rtp_timestamp;
    if (vpx_codec_encode(&ctx_, &image, pts, 3000, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
      return kVideoCodecError;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&ctx_, &iter)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      EncodedImage out;
      auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
      out.data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + packet->data.frame.sz);
      out.rtp_timestamp = frame.rtp_timestamp;
      out.capture_time_ms = frame.timestamp_us / 1000;
      out.presentation_timestamp_us = frame.presentation_timestamp_us;
      out.frame_type = (packet->data.frame.flags & VPX_FRAME_IS_KEY) ? VideoFrameType::Key : VideoFrameType::Delta;
      out.encoded_width = i420->width();
      out.encoded_height = i420->height();
      out.codec = type_;
      CodecSpecificInfo info{type_};
      callback_->on_encoded_image(out, &info);
    }
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    if (!initialized_ || parameters.target_bitrate_bps == 0) return;
    cfg_.rc_target_bitrate = std::max(1u, parameters.target_bitrate_bps / 1000);
    vpx_codec_enc_config_set(&ctx_, &cfg_);
  }

  EncoderInfo get_encoder_info() const override { return {"libvpx"}; }

 private:
  VideoCodecType type_;
  vpx_codec_ctx_t ctx_{};
  vpx_codec_enc_cfg_t cfg_{};
  VideoCodec codec_;
  bool initialized_ = false;
  EncodedImageCallback* callback_ = nullptr;
};

class LibvpxDecoder final : public VideoDecoder {
 public:
  explicit LibvpxDecoder(VideoCodecType type) : type_(type) {}
  ~LibvpxDecoder() override { release(); }

  bool configure(const Settings& settings) override {
    release();
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = std::clamp(settings.number_of_cores, 1, 4);
    vpx_codec_iface_t* iface = type_ == VideoCodecType::VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    if (vpx_codec_dec_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) return false;
    initialized_ = true;
    return true;
  }

  int32_t decode(const EncodedImage& image, int64_t) override {
    if (!initialized_ || !callback_) return kVideoCodecUninitialized;
    auto bytes = image.bytes();
    if (vpx_codec_decode(&ctx_, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0) != VPX_CODEC_OK)
      return kVideoCodecError;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) {
      if (img->fmt != VPX_IMG_FMT_I420) return kVideoCodecError;
      VideoFrame frame;
      frame.buffer = I420Buffer::copy(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                                      img->stride[2], img->d_w, img->d_h);
      frame.rtp_timestamp = image.rtp_timestamp;
      frame.timestamp_us = time_micros();
      frame.presentation_timestamp_us = image.presentation_timestamp_us;
      callback_->on_decoded(frame);
    }
    return kVideoCodecOk;
  }

  int32_t register_decode_complete_callback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (initialized_) vpx_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  std::string implementation_name() const override { return "libvpx"; }

 private:
  VideoCodecType type_;
  vpx_codec_ctx_t ctx_{};
  bool initialized_ = false;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_vp8_encoder() { return std::make_unique<LibvpxEncoder>(VideoCodecType::VP8); }
std::unique_ptr<VideoEncoder> create_vp9_encoder() { return std::make_unique<LibvpxEncoder>(VideoCodecType::VP9); }
std::unique_ptr<VideoDecoder> create_vp8_decoder() { return std::make_unique<LibvpxDecoder>(VideoCodecType::VP8); }
std::unique_ptr<VideoDecoder> create_vp9_decoder() { return std::make_unique<LibvpxDecoder>(VideoCodecType::VP9); }

}  // namespace kest::engine
