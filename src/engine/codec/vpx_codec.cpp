// VP8 and VP9 through libvpx.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <libyuv/scale.h>

#include <algorithm>
#include <vector>

#include "engine/codec/software_codec_base.hpp"
#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

// Used by start() when the session names no start bitrate.
constexpr int kDefaultBitrateKbps = 1500;

// Runs one libvpx context for either VP8 or VP9, chosen by `type_`. start() opens the context and
// keeps its configuration, encode_picture() feeds it a picture and delivers what comes out, and
// set_rates() retunes it while it runs. `initialized_` is true just while the context is open and
// guards both set_rates() and release().
class LibvpxEncoder final : public SoftwareEncoder {
 public:
  using SoftwareEncoder::SoftwareEncoder;
  ~LibvpxEncoder() override { release(); }

  int32_t release() override {
    // Destroying only an open context lets release() be called repeatedly, and again from the
    // destructor.
    if (initialized_) vpx_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    if (!initialized_ || parameters.target_bitrate_bps == 0) return;
    // Division rounds down, so 1250900 bps becomes 1250 kbps. Rates under 1000 bps become 1 rather
    // than 0, which start() would read as unset. The value is kept in codec_ because start() takes
    // its bitrate from there.
    codec_.start_bitrate_kbps = std::max(1u, parameters.target_bitrate_bps / 1000);
    cfg_.rc_target_bitrate = codec_.start_bitrate_kbps;
    vpx_codec_enc_config_set(&ctx_, &cfg_);
  }

  EncoderInfo get_encoder_info() const override { return {"libvpx"}; }

 protected:
  bool started() const override { return initialized_; }

  int32_t start() override {
    vpx_codec_iface_t* iface = type_ == VideoCodecType::VP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK) return kVideoCodecError;
    cfg.g_w = codec_.width;
    cfg.g_h = codec_.height;
    // Ticks of 1/90000 second match the RTP video clock, so encode_picture() can pass RTP
    // timestamps without converting them.
    cfg.g_timebase = {1, 90000};
    // No lookahead: the encoder does not hold frames back to plan later ones, which would add
    // delay.
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = type_ == VideoCodecType::VP8 ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    // VP8's row threads wait for each other by spinning, which on a busy
    // machine costs two to three times the CPU of one thread; one thread
    // encodes 1080p in real time.
    cfg.g_threads = type_ == VideoCodecType::VP8 ? 1 : std::clamp(settings_.number_of_cores, 1, 4);
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = codec_.start_bitrate_kbps > 0 ? codec_.start_bitrate_kbps : kDefaultBitrateKbps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    // The three buffer sizes are milliseconds of data at the target bitrate, so at 1500 kbps the
    // full 1000 ms holds 1500 kbit.
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    cfg.kf_mode = VPX_KF_AUTO;
    // In automatic mode libvpx may place keyframes itself, and this caps the distance between them
    // in frames. The default of 3000 is 100 seconds at 30 fps.
    cfg.kf_max_dist = codec_.key_frame_interval;
    if (vpx_codec_enc_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) {
      logging::log(LoggingSeverity::Error, "vpx_codec.cpp", "libvpx encoder init failed: {}", vpx_codec_error(&ctx_));
      return kVideoCodecError;
    }
    // Set only after init succeeds, so a failed start leaves nothing for release() to destroy. The
    // controls below need an open context and therefore come last.
    initialized_ = true;
    cfg_ = cfg;
    vpx_codec_control(&ctx_, VP8E_SET_CPUUSED, type_ == VideoCodecType::VP8 ? -6 : 7);
    if (type_ == VideoCodecType::VP9) {
      vpx_codec_control(&ctx_, VP9E_SET_ROW_MT, 1);
      vpx_codec_control(&ctx_, VP9E_SET_AQ_MODE, 3);
    } else {
      vpx_codec_control(&ctx_, VP8E_SET_STATIC_THRESHOLD, 1);
    }
    return kVideoCodecOk;
  }

  int32_t encode_picture(const VideoFrame& frame, const I420Buffer& picture, bool key_frame) override {
    vpx_image_t image;
    // Wrapping sets the format and size without copying pixels, but works out the planes as if
    // they lay back to back. point_image_at() then replaces those pointers and strides with the
    // picture's own.
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, picture.width(), picture.height(), 1,
                 const_cast<uint8_t*>(picture.data_y()));
    point_image_at(image, picture);
    // The duration of 3000 ticks is 1/30 second in the 90 kHz timebase.
    if (vpx_codec_encode(&ctx_, &image, frame.rtp_timestamp, 3000, key_frame ? VPX_EFLAG_FORCE_KF : 0,
                         VPX_DL_REALTIME) != VPX_CODEC_OK)
      return kVideoCodecError;
    vpx_codec_iter_t iter = nullptr;
    // One call may yield several packets or none. Those that are not frame data are skipped, and
    // without a frame packet nothing is delivered though the call still succeeds.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&ctx_, &iter)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      deliver(frame, picture, static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz,
              packet->data.frame.flags & VPX_FRAME_IS_KEY);
    }
    return kVideoCodecOk;
  }

 private:
  vpx_codec_ctx_t ctx_{};
  // The configuration in use. libvpx takes a whole configuration on every change, so set_rates()
  // edits this copy and hands it back.
  vpx_codec_enc_cfg_t cfg_{};
  bool initialized_ = false;
};

// Decodes VP8 or VP9 with one libvpx context. configure() must succeed and a callback must be
// registered before decode() does any work. I420 pictures are delivered straight from libvpx's
// planes, and the other 8-bit layouts have their chroma scaled first.
class LibvpxDecoder final : public SoftwareDecoder {
 public:
  explicit LibvpxDecoder(VideoCodecType type) : type_(type) {}
  ~LibvpxDecoder() override { release(); }

  bool configure(const Settings& settings) override {
    // Closes any earlier context, so configuring again does not leak it.
    release();
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = std::clamp(settings.number_of_cores, 1, 4);
    vpx_codec_iface_t* iface = type_ == VideoCodecType::VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    if (vpx_codec_dec_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) return false;
    initialized_ = true;
    return true;
  }

  int32_t decode(const EncodedImage& image, int64_t) override {
    if (!initialized_ || !has_callback()) return kVideoCodecUninitialized;
    auto bytes = image.bytes();
    if (vpx_codec_decode(&ctx_, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0) != VPX_CODEC_OK)
      return kVideoCodecError;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) {
      if (img->fmt == VPX_IMG_FMT_I420) {
        deliver(image, img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2], img->stride[2],
                img->d_w, img->d_h);
      } else if (img->fmt == VPX_IMG_FMT_I444 || img->fmt == VPX_IMG_FMT_I422 || img->fmt == VPX_IMG_FMT_I440) {
        deliver_as_i420(image, *img);
      } else {
        // Other layouts, such as high bit depth, end the call, and pictures already delivered by
        // this loop stay delivered.
        return kVideoCodecError;
      }
    }
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (initialized_) vpx_codec_destroy(&ctx_);
    initialized_ = false;
    return kVideoCodecOk;
  }

  std::string implementation_name() const override { return "libvpx"; }

 private:
  // VP9 profile 1 carries 8-bit 4:4:4, 4:2:2 or 4:4:0; frames leave every
  // decoder as I420, so the chroma planes are scaled to half size.
  void deliver_as_i420(const EncodedImage& image, const vpx_image_t& img) {
    const int width = static_cast<int>(img.d_w), height = static_cast<int>(img.d_h);
    // Adding the shift before shifting rounds up: a width of 1919 gives 960 when chroma is halved
    // and stays 1919 with a shift of 0. For 4:4:0 only the vertical shift is set.
    const int chroma_width = (width + static_cast<int>(img.x_chroma_shift)) >> img.x_chroma_shift;
    const int chroma_height = (height + static_cast<int>(img.y_chroma_shift)) >> img.y_chroma_shift;
    const int half_width = (width + 1) / 2, half_height = (height + 1) / 2;
    // Both planes share one buffer, U first. A 1919x1079 picture needs 960x540 for each, 1036800
    // bytes in total. The pointers are taken after resize(), which may move the storage.
    chroma_.resize(2 * static_cast<std::size_t>(half_width) * half_height);
    uint8_t* u = chroma_.data();
    uint8_t* v = u + static_cast<std::size_t>(half_width) * half_height;
    libyuv::ScalePlane(img.planes[1], img.stride[1], chroma_width, chroma_height, u, half_width, half_width,
                       half_height, libyuv::kFilterBox);
    libyuv::ScalePlane(img.planes[2], img.stride[2], chroma_width, chroma_height, v, half_width, half_width,
                       half_height, libyuv::kFilterBox);
    // Luma goes out unscaled from libvpx's own plane. The U and V pointers refer to `chroma_`,
    // which the next converted picture overwrites.
    deliver(image, img.planes[0], img.stride[0], u, half_width, v, half_width, width, height);
  }

  VideoCodecType type_;
  std::vector<uint8_t> chroma_;  // the scaled chroma planes of the frame being delivered
  vpx_codec_ctx_t ctx_{};
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_vp8_encoder() { return std::make_unique<LibvpxEncoder>(VideoCodecType::VP8); }
std::unique_ptr<VideoEncoder> create_vp9_encoder() { return std::make_unique<LibvpxEncoder>(VideoCodecType::VP9); }
std::unique_ptr<VideoDecoder> create_vp8_decoder() { return std::make_unique<LibvpxDecoder>(VideoCodecType::VP8); }
std::unique_ptr<VideoDecoder> create_vp9_decoder() { return std::make_unique<LibvpxDecoder>(VideoCodecType::VP9); }

}  // namespace kest::engine
