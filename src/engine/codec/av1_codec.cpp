// AV1: encoding through libaom, decoding through dav1d.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstring>

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

class AomAv1Encoder final : public VideoEncoder {
 public:
  ~AomAv1Encoder() override { release(); }

  int32_t init_encode(const VideoCodec& codec, const Settings& settings) override {
    release();
    if (codec.width <= 0 || codec.height <= 0) return kVideoCodecErrParameter;
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    if (aom_codec_enc_config_default(iface, &cfg_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return kVideoCodecError;
    cfg_.g_w = codec.width;
    cfg_.g_h = codec.height;
    cfg_.g_timebase = {1, 90000};
    cfg_.g_lag_in_frames = 0;
    cfg_.g_threads = std::clamp(settings.number_of_cores, 1, 4);
    cfg_.g_error_resilient = 0;
    cfg_.rc_end_usage = AOM_CBR;
    cfg_.rc_target_bitrate = codec.start_bitrate_kbps > 0 ? codec.start_bitrate_kbps : 1000;
    cfg_.kf_mode = AOM_KF_AUTO;
    cfg_.kf_max_dist = codec.key_frame_interval;
    if (aom_codec_enc_init(&ctx_, iface, &cfg_, 0) != AOM_CODEC_OK) {
      logging::log(LoggingSeverity::Error, "av1_codec.cpp", "libaom encoder init failed: {}", aom_codec_error(&ctx_));
      return kVideoCodecError;
    }
    initialized_ = true;
    aom_codec_control(&ctx_, AOME_SET_CPUUSED, 10);
    aom_codec_control(&ctx_, AV1E_SET_AQ_MODE, 3);
    codec_ = codec;
    settings_ = settings;
    return kVideoCodecOk;
  }

  int32_t register_encode_complete_callback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (initialized_) aom_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  int32_t encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (!initialized_ || !callback_) return kVideoCodecUninitialized;
    auto i420 = frame.buffer ? frame.buffer->to_i420() : nullptr;
    if (!i420) return kVideoCodecErrParameter;
    if (i420->width() != codec_.width || i420->height() != codec_.height) {
      VideoCodec resized = codec_;
      resized.width = i420->width();
      resized.height = i420->height();
      if (init_encode(resized, settings_) != kVideoCodecOk) return kVideoCodecError;
    }
    aom_image_t image;
    aom_img_wrap(&image, AOM_IMG_FMT_I420, i420->width(), i420->height(), 1, const_cast<uint8_t*>(i420->data_y()));
    image.planes[AOM_PLANE_Y] = const_cast<uint8_t*>(i420->data_y());
    image.planes[AOM_PLANE_U] = const_cast<uint8_t*>(i420->data_u());
    image.planes[AOM_PLANE_V] = const_cast<uint8_t*>(i420->data_v());
    image.stride[AOM_PLANE_Y] = i420->stride_y();
    image.stride[AOM_PLANE_U] = i420->stride_u();
    image.stride[AOM_PLANE_V] = i420->stride_v();
    bool key = wants_key_frame(frame_types);
    if (aom_codec_encode(&ctx_, &image, frame.rtp_timestamp, 3000, key ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK)
      return kVideoCodecError;
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&ctx_, &iter)) {
      if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      EncodedImage out;
      auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
      out.data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + packet->data.frame.sz);
      out.rtp_timestamp = frame.rtp_timestamp;
      out.capture_time_ms = frame.timestamp_us / 1000;
      out.presentation_timestamp_us = frame.presentation_timestamp_us;
      out.frame_type = (packet->data.frame.flags & AOM_FRAME_IS_KEY) ? VideoFrameType::Key : VideoFrameType::Delta;
      out.encoded_width = i420->width();
      out.encoded_height = i420->height();
      out.codec = VideoCodecType::AV1;
      CodecSpecificInfo info{VideoCodecType::AV1};
      callback_->on_encoded_image(out, &info);
    }
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    if (!initialized_ || parameters.target_bitrate_bps == 0) return;
    cfg_.rc_target_bitrate = std::max(1u, parameters.target_bitrate_bps / 1000);
    aom_codec_enc_config_set(&ctx_, &cfg_);
  }

  EncoderInfo get_encoder_info() const override { return {"libaom"}; }

 private:
  aom_codec_ctx_t ctx_{};
  aom_codec_enc_cfg_t cfg_{};
  VideoCodec codec_;
  Settings settings_;
  bool initialized_ = false;
  EncodedImageCallback* callback_ = nullptr;
};

class Dav1dDecoder final : public VideoDecoder {
 public:
  ~Dav1dDecoder() override { release(); }

  bool configure(const Settings& settings) override {
    release();
    Dav1dSettings s;
    dav1d_default_settings(&s);
    s.n_threads = std::clamp(settings.number_of_cores, 1, 4);
    s.max_frame_delay = 1;  // low latency: one picture out per access unit
    return dav1d_open(&context_, &s) == 0;
  }

  int32_t decode(const EncodedImage& image, int64_t) override {
    if (!context_ || !callback_) return kVideoCodecUninitialized;
    auto bytes = image.bytes();
    Dav1dData data{};
    uint8_t* buffer = dav1d_data_create(&data, bytes.size());
    if (!buffer) return kVideoCodecError;
    std::memcpy(buffer, bytes.data(), bytes.size());
    int result = dav1d_send_data(context_, &data);
    if (result < 0 && result != DAV1D_ERR(EAGAIN)) {
      dav1d_data_unref(&data);
      return kVideoCodecError;
    }
    Dav1dPicture picture{};
    while (dav1d_get_picture(context_, &picture) == 0) {
      if (picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 && picture.p.bpc == 8) {
        VideoFrame out;
        out.buffer = I420Buffer::copy(static_cast<uint8_t*>(picture.data[0]), static_cast<int>(picture.stride[0]),
                                      static_cast<uint8_t*>(picture.data[1]), static_cast<int>(picture.stride[1]),
                                      static_cast<uint8_t*>(picture.data[2]), static_cast<int>(picture.stride[1]),
                                      picture.p.w, picture.p.h);
        out.rtp_timestamp = image.rtp_timestamp;
        out.timestamp_us = time_micros();
        out.presentation_timestamp_us = image.presentation_timestamp_us;
        callback_->on_decoded(out);
      }
      dav1d_picture_unref(&picture);
    }
    dav1d_data_unref(&data);
    return kVideoCodecOk;
  }

  int32_t register_decode_complete_callback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (context_) dav1d_close(&context_);
    return kVideoCodecOk;
  }

  std::string implementation_name() const override { return "dav1d"; }

 private:
  Dav1dContext* context_ = nullptr;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_aom_av1_encoder() { return std::make_unique<AomAv1Encoder>(); }
std::unique_ptr<VideoDecoder> create_dav1d_decoder() { return std::make_unique<Dav1dDecoder>(); }

}  // namespace kest::engine
