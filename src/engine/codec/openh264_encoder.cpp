// H.264 encoding through OpenH264.
#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "engine/codec/software_codec_base.hpp"
#include "engine/codec/software_codecs.hpp"
#include "engine/logging.hpp"

namespace kest::engine {

namespace {

class OpenH264Encoder final : public SoftwareEncoder {
 public:
  OpenH264Encoder() : SoftwareEncoder(VideoCodecType::H264) {}
  ~OpenH264Encoder() override { release(); }

  int32_t release() override {
    if (encoder_) {
      encoder_->Uninitialize();
      WelsDestroySVCEncoder(encoder_);
      encoder_ = nullptr;
    }
    return kVideoCodecOk;
  }

  void set_rates(const RateControlParameters& parameters) override {
    if (!encoder_ || parameters.target_bitrate_bps == 0) return;
    codec_.start_bitrate_kbps = static_cast<int>(parameters.target_bitrate_bps / 1000);
    SBitrateInfo bitrate{SPATIAL_LAYER_ALL, static_cast<int>(parameters.target_bitrate_bps)};
    encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
    if (parameters.framerate_fps > 0) {
      float rate = static_cast<float>(parameters.framerate_fps);
      encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
    }
  }

  EncoderInfo get_encoder_info() const override { return {"OpenH264"}; }

 protected:
  bool started() const override { return encoder_ != nullptr; }

  int32_t start() override {
    if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) return kVideoCodecError;
    SEncParamExt params;
    encoder_->GetDefaultParams(&params);
    params.iUsageType = codec_.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = codec_.width;
    params.iPicHeight = codec_.height;
    params.iTargetBitrate = (codec_.start_bitrate_kbps > 0 ? codec_.start_bitrate_kbps : 1500) * 1000;
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = static_cast<float>(std::max(codec_.max_framerate, 1));
    params.bEnableFrameSkip = false;
    params.uiIntraPeriod = codec_.key_frame_interval;
    params.iMultipleThreadIdc = std::clamp(settings_.number_of_cores, 1, 4);
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.iSpatialLayerNum = 1;
    params.iTemporalLayerNum = 1;
    auto& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = codec_.width;
    layer.iVideoHeight = codec_.height;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = params.iMaxBitrate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder_->InitializeExt(&params) != 0) {
      logging::log(LoggingSeverity::Error, "openh264_encoder.cpp", "OpenH264 encoder init failed");
      release();
      return kVideoCodecError;
    }
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return kVideoCodecOk;
  }

  int32_t encode_picture(const VideoFrame& frame, const I420Buffer& picture, bool key_frame) override {
    if (key_frame) encoder_->ForceIntraFrame(true);
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = picture.width();
    source.iPicHeight = picture.height();
    source.iStride[0] = picture.stride_y();
    source.iStride[1] = picture.stride_u();
    source.iStride[2] = picture.stride_v();
    source.pData[0] = const_cast<uint8_t*>(picture.data_y());
    source.pData[1] = const_cast<uint8_t*>(picture.data_u());
    source.pData[2] = const_cast<uint8_t*>(picture.data_v());
    source.uiTimeStamp = frame.timestamp_us / 1000;
    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&source, &info) != 0) return kVideoCodecError;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return kVideoCodecOk;
    std::vector<uint8_t> bytes;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
      bytes.insert(bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    deliver(frame, picture, bytes.data(), bytes.size(),
            info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI);
    return kVideoCodecOk;
  }

 private:
  ISVCEncoder* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> create_openh264_encoder() { return std::make_unique<OpenH264Encoder>(); }

}  // namespace kest::engine
