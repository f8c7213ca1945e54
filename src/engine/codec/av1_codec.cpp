// AV1: encoding through libaom, decoding through dav1d.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstring>

#include "engine/codec/software_codec_base.hpp"
#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

// Runs libaom behind SoftwareEncoder, which calls start() and encode_picture(). start() takes size
// and bitrate from codec_, so a new picture size needs only release() and another start().
class AomAv1Encoder final : public SoftwareEncoder {
 public:
  AomAv1Encoder() : SoftwareEncoder(VideoCodecType::AV1) {}
  ~AomAv1Encoder() override { release(); }

  int32_t release() override {
    if (initialized_) aom_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    if (!initialized_ || parameters.target_bitrate_bps == 0) return;
    // Kept in codec_ too, so that a restart for another picture size begins at the current rate.
    // 2500000 bits a second becomes 2500; a value below 1000 is raised to 1, because start() reads
    // 0 as not set.
    codec_.start_bitrate_kbps = std::max(1u, parameters.target_bitrate_bps / 1000);
    cfg_.rc_target_bitrate = codec_.start_bitrate_kbps;
    aom_codec_enc_config_set(&ctx_, &cfg_);
  }

  EncoderInfo get_encoder_info() const override { return {"libaom"}; }

 protected:
  bool started() const override { return initialized_; }

  int32_t start() override {
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    if (aom_codec_enc_config_default(iface, &cfg_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return kVideoCodecError;
    cfg_.g_w = codec_.width;
    cfg_.g_h = codec_.height;
    // RTP's video clock runs at 90000 ticks a second, so rtp_timestamp serves as the time
    // unchanged, and the duration of 3000 in encode_picture is 3000 / 90000 = 1/30 second.
    cfg_.g_timebase = {1, 90000};
    // No frames are held back for lookahead; otherwise deliver() would label a packet with the
    // times of a later frame.
    cfg_.g_lag_in_frames = 0;
    cfg_.g_threads = std::clamp(settings_.number_of_cores, 1, 4);
    cfg_.g_error_resilient = 0;
    cfg_.rc_end_usage = AOM_CBR;
    cfg_.rc_target_bitrate = codec_.start_bitrate_kbps > 0 ? codec_.start_bitrate_kbps : 1000;
    cfg_.kf_mode = AOM_KF_AUTO;
    cfg_.kf_max_dist = codec_.key_frame_interval;
    if (aom_codec_enc_init(&ctx_, iface, &cfg_, 0) != AOM_CODEC_OK) {
      logging::log(LoggingSeverity::Error, "av1_codec.cpp", "libaom encoder init failed: {}", aom_codec_error(&ctx_));
      return kVideoCodecError;
    }
    // Set only after a successful init, since release() destroys the context on the strength of
    // this flag. The controls below need an initialised context.
    initialized_ = true;
    aom_codec_control(&ctx_, AOME_SET_CPUUSED, 10);
    aom_codec_control(&ctx_, AV1E_SET_AQ_MODE, 3);
    return kVideoCodecOk;
  }

  int32_t encode_picture(const VideoFrame& frame, const I420Buffer& picture, bool key_frame) override {
    // The image refers to the caller's planes without copying them, so picture has to outlive the
    // encode call.
    aom_image_t image;
    aom_img_wrap(&image, AOM_IMG_FMT_I420, picture.width(), picture.height(), 1,
                 const_cast<uint8_t*>(picture.data_y()));
    point_image_at(image, picture);
    if (aom_codec_encode(&ctx_, &image, frame.rtp_timestamp, 3000, key_frame ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK)
      return kVideoCodecError;
    aom_codec_iter_t iter = nullptr;
    // One picture can yield several packets, and those that carry no frame are passed over. The
    // bytes belong to the encoder and last only until its next call, so deliver() copies them.
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&ctx_, &iter)) {
      if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      deliver(frame, picture, static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz,
              packet->data.frame.flags & AOM_FRAME_IS_KEY);
    }
    return kVideoCodecOk;
  }

 private:
  aom_codec_ctx_t ctx_{};
  aom_codec_enc_cfg_t cfg_{};
  bool initialized_ = false;
};

class Dav1dDecoder final : public SoftwareDecoder {
 public:
  ~Dav1dDecoder() override { release(); }

  bool configure(const Settings& settings) override {
    // Closes any earlier context, so the decoder can be configured again.
    release();
    Dav1dSettings s;
    dav1d_default_settings(&s);
    // Between one and four threads: 0 cores gives 1, 16 cores give 4.
    s.n_threads = std::clamp(settings.number_of_cores, 1, 4);
    s.max_frame_delay = 1;  // low latency: one picture out per access unit
    return dav1d_open(&context_, &s) == 0;
  }

  int32_t decode(const EncodedImage& image, int64_t) override {
    if (!context_ || !has_callback()) return kVideoCodecUninitialized;
    auto bytes = image.bytes();
    Dav1dData data{};
    // dav1d reads from a buffer it counts references to, so the caller's bytes are copied in and
    // need not outlive this call.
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
      // At more than 8 bits dav1d stores each sample in two bytes, which the casts below would
      // misread. Pictures of another depth or layout produce no callback.
      if (picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 && picture.p.bpc == 8) {
        // dav1d keeps one stride for both chroma planes, hence stride[1] twice.
        deliver(image, static_cast<uint8_t*>(picture.data[0]), static_cast<int>(picture.stride[0]),
                static_cast<uint8_t*>(picture.data[1]), static_cast<int>(picture.stride[1]),
                static_cast<uint8_t*>(picture.data[2]), static_cast<int>(picture.stride[1]), picture.p.w, picture.p.h);
      }
      dav1d_picture_unref(&picture);
    }
    dav1d_data_unref(&data);
    return kVideoCodecOk;
  }

  int32_t release() override {
    // dav1d_close also sets context_ to null, so releasing twice does no harm and decode() then
    // reports an uninitialized decoder.
    if (context_) dav1d_close(&context_);
    return kVideoCodecOk;
  }

  std::string implementation_name() const override { return "dav1d"; }

 private:
  Dav1dContext* context_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_aom_av1_encoder() { return std::make_unique<AomAv1Encoder>(); }
std::unique_ptr<VideoDecoder> create_dav1d_decoder() { return std::make_unique<Dav1dDecoder>(); }

}  // namespace kest::engine
