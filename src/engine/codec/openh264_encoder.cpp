// H.264 encoding through OpenH264.
#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

// Drives one OpenH264 encoder with a single spatial and temporal layer. init_encode() builds it,
// encode() rebuilds it when the picture size changes, and encoder_ is null whenever there is
// nothing to encode with.
class OpenH264Encoder final : public VideoEncoder {
 public:
  ~OpenH264Encoder() override { release(); }

  int32_t init_encode(const VideoCodec& codec, const Settings& settings) override {
    // Makes a repeated init start from nothing. It comes before the size check, so a call with a
    // bad size also leaves no encoder behind.
    release();
    if (codec.width <= 0 || codec.height <= 0) return kVideoCodecErrParameter;
    if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) return kVideoCodecError;
    SEncParamExt params;
    // Fills in the whole struct, so it has to come before the fields set below.
    encoder_->GetDefaultParams(&params);
    params.iUsageType = codec.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = codec.width;
    params.iPicHeight = codec.height;
    // OpenH264 counts in bits a second, the codec settings in thousands: 800 becomes 800000, and 0
    // or less falls back to 1500000.
    params.iTargetBitrate = (codec.start_bitrate_kbps > 0 ? codec.start_bitrate_kbps : 1500) * 1000;
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    // At least 1, so that a missing frame rate does not reach the rate control as zero.
    params.fMaxFrameRate = static_cast<float>(std::max(codec.max_framerate, 1));
    params.bEnableFrameSkip = false;
    params.uiIntraPeriod = codec.key_frame_interval;
    params.iMultipleThreadIdc = std::clamp(settings.number_of_cores, 1, 4);
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.iSpatialLayerNum = 1;
    params.iTemporalLayerNum = 1;
    // The only spatial layer repeats the size, rate and bitrate of the whole stream, since it is
    // the whole stream.
    auto& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = codec.width;
    layer.iVideoHeight = codec.height;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = params.iMaxBitrate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder_->InitializeExt(&params) != 0) {
      logging::log(LoggingSeverity::Error, "openh264_encoder.cpp", "OpenH264 encoder init failed");
      // Destroys the encoder that was created but not initialised, so that encode() refuses
      // further frames.
      release();
      return kVideoCodecError;
    }
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    // Stored only after success, for encode() to compare sizes with and to start again from.
    codec_ = codec;
    settings_ = settings;
    return kVideoCodecOk;
  }

  int32_t register_encode_complete_callback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    if (encoder_) {
      // The encoder has to be shut down before it is destroyed; the null afterwards lets release()
      // be called again.
      encoder_->Uninitialize();
      WelsDestroySVCEncoder(encoder_);
      encoder_ = nullptr;
    }
    return kVideoCodecOk;
  }

  int32_t encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (!encoder_ || !callback_) return kVideoCodecUninitialized;
    auto i420 = frame.buffer ? frame.buffer->to_i420() : nullptr;
    if (!i420) return kVideoCodecErrParameter;
    if (i420->width() != codec_.width || i420->height() != codec_.height) {
      // Changes a copy, since codec_ is to describe an encoder that was really set up. If the new
      // init fails, encoder_ is null and later calls report an uninitialized encoder.
      VideoCodec resized = codec_;
      resized.width = i420->width();
      resized.height = i420->height();
      if (init_encode(resized, settings_) != kVideoCodecOk) return kVideoCodecError;
    }
    bool key = wants_key_frame(frame_types);
    // Applies to the next picture encoded, so it has to precede EncodeFrame.
    if (key) encoder_->ForceIntraFrame(true);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = i420->width();
    picture.iPicHeight = i420->height();
    picture.iStride[0] = i420->stride_y();
    picture.iStride[1] = i420->stride_u();
    picture.iStride[2] = i420->stride_v();
    // The planes are passed by address without a copy; the struct takes non-const pointers, hence
    // the casts. i420 keeps them alive until the end of this method.
    picture.pData[0] = const_cast<uint8_t*>(i420->data_y());
    picture.pData[1] = const_cast<uint8_t*>(i420->data_u());
    picture.pData[2] = const_cast<uint8_t*>(i420->data_v());
    // OpenH264 takes milliseconds: 33366 microseconds becomes 33.
    picture.uiTimeStamp = frame.timestamp_us / 1000;
    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&picture, &info) != 0) return kVideoCodecError;
    // No output for this picture is not an error, so a return of kVideoCodecOk does not mean that
    // the callback was called.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return kVideoCodecOk;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      // The NAL units of a layer lie back to back in pBsBuf and only their lengths are listed, so
      // lengths of 20, 6 and 900 mean 926 bytes to copy. The copy is needed because the encoder
      // reuses its buffer for the next picture.
      for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
      bytes->insert(bytes->end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    EncodedImage out;
    out.data = std::move(bytes);
    out.rtp_timestamp = frame.rtp_timestamp;
    out.capture_time_ms = frame.timestamp_us / 1000;
    out.presentation_timestamp_us = frame.presentation_timestamp_us;
    out.frame_type = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI ? VideoFrameType::Key
                                                                                               : VideoFrameType::Delta;
    out.encoded_width = i420->width();
    out.encoded_height = i420->height();
    out.codec = VideoCodecType::H264;
    CodecSpecificInfo codec_info{VideoCodecType::H264};
    callback_->on_encoded_image(out, &codec_info);
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    // A rate of 0 leaves the encoder at the rate it has.
    if (!encoder_ || parameters.target_bitrate_bps == 0) return;
    // Bits a second go in as they are, with no conversion from thousands as in init_encode().
    SBitrateInfo bitrate{SPATIAL_LAYER_ALL, static_cast<int>(parameters.target_bitrate_bps)};
    encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
    if (parameters.framerate_fps > 0) {
      float rate = static_cast<float>(parameters.framerate_fps);
      encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
    }
  }

  EncoderInfo get_encoder_info() const override { return {"OpenH264"}; }

 private:
  ISVCEncoder* encoder_ = nullptr;
  VideoCodec codec_;
  Settings settings_;
  EncodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_openh264_encoder() { return std::make_unique<OpenH264Encoder>(); }

}  // namespace kest::engine
