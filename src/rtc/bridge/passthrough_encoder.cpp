#include "rtc/bridge/passthrough_encoder.hpp"

#include <utility>

#include <fmt/format.h>

#include "rtc/bridge/av1.hpp"
#include "rtc/bridge/engine_log.hpp"

namespace kest::rtc::bridge {

VideoCodecType codec_type_of_name(std::string_view name) {
  if (name == "VP8") return VideoCodecType::VP8;
  if (name == "VP9") return VideoCodecType::VP9;
  if (name == "AV1") return VideoCodecType::AV1;
  if (name == "H264") return VideoCodecType::H264;
  if (name == "H265" || name == "HEVC") return VideoCodecType::H265;
  return VideoCodecType::Generic;
}

VideoCodecType codec_type_of(EncodedCodec codec) {
  switch (codec) {
    case EncodedCodec::H264: return VideoCodecType::H264;
    case EncodedCodec::H265: return VideoCodecType::H265;
    case EncodedCodec::VP8: return VideoCodecType::VP8;
    case EncodedCodec::VP9: return VideoCodecType::VP9;
    case EncodedCodec::AV1: return VideoCodecType::AV1;
  }
  return VideoCodecType::Generic;
}

const std::vector<VideoFormat>& passthrough_formats() {
  static const std::vector<VideoFormat> formats = {
      {"VP8", {}, {}},
      {"VP9", {{"profile-id", "0"}}, {}},
      {"AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}, {"L1T1"}},
      {"H264", {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}}, {}},
      {"H265", {}, {}},
      {"HEVC", {}, {}},
  };
  return formats;
}

bool passthrough_serves(const VideoFormat& format) {
  const VideoCodecType type = codec_type_of_name(format.name);
  if (type == VideoCodecType::Generic) return false;
  for (const VideoFormat& listed : passthrough_formats()) {
    if (codec_type_of_name(listed.name) == type) return true;
  }
  return false;
}

CodecSupport passthrough_codec_support(const VideoFormat& format, const std::optional<std::string>& scalability_mode) {
  if (!passthrough_serves(format)) return {};
  if (format.name == "AV1" && scalability_mode && *scalability_mode != "L1T1") return {};
  return {true, true};
}

int PassthroughEncoderCore::init_encode(const PassthroughSettings* settings) {
  if (settings == nullptr || settings->codec != codec_) return kCodecBadParameter;
  settings_ = *settings;
  sequence_header_.clear();
  if (codec_ == VideoCodecType::AV1 && !settings_->scalability_mode) settings_->scalability_mode = "L1T1";
  return kCodecOk;
}

void PassthroughEncoderCore::set_rates(std::uint64_t bitrate_bps, double frame_rate) {
  std::lock_guard lock(rates_mutex_);
  bitrate_bps_ = bitrate_bps;
  frame_rate_ = frame_rate;
  rates_pending_ = true;
}

PassthroughEncoderCore::Decision PassthroughEncoderCore::refuse(int code, const char* log_line) {
  engine_log(EngineSeverity::Error, log_line);
  return {Verdict::Refuse, code, nullptr};
}

int PassthroughEncoderCore::callback_failed(int error) {
  engine_log(EngineSeverity::Error, fmt::format("PassthroughVideoEncoder callback failed {}", error));
  in_sync_ = false;
  return kCodecError;
}

std::optional<std::vector<std::uint8_t>> PassthroughEncoderCore::prepare_av1(const std::vector<std::uint8_t>& unit,
                                                                             bool key) {
  std::vector<std::uint8_t> bytes = unit;
  normalize_av1_access_unit(bytes);
  if (!extract_sequence_header(bytes, sequence_header_) && key) prepend_sequence_header(bytes, sequence_header_);
  if (!is_av1_obu_stream(bytes)) return std::nullopt;
  return bytes;
}

PassthroughEncoderCore::Decision PassthroughEncoderCore::admit(engine::VideoFrameBuffer* frame_buffer,
                                                              bool key_frame_requested) {
  EncodedVideoFrameBuffer* buffer = as_encoded_video_frame_buffer(frame_buffer);
  if (buffer == nullptr) return refuse(kCodecBadParameter, "PassthroughVideoEncoder received a non-encoded frame buffer");
  if (codec_type_of(buffer->codec()) != codec_) {
    return refuse(kCodecBadParameter, "PassthroughVideoEncoder frame codec does not match sender codec");
  }

  // Each rate change reaches the producer once, with the next frame.
  {
    std::unique_lock lock(rates_mutex_);
    const bool pending = std::exchange(rates_pending_, false);
    const std::uint64_t bitrate = bitrate_bps_;
    const double frame_rate = frame_rate_;
    lock.unlock();
    if (pending) update_rate_control(buffer, bitrate, frame_rate);
  }

  const bool key = buffer->kind() == EncodedFrameKind::Key;
  if (key_frame_requested && !key) request_key_frame(buffer);

  const bool contiguous =
      seen_previous_ && previous_source_ == buffer->source && buffer->sequence == previous_sequence_ + 1;
  seen_previous_ = true;
  previous_source_ = buffer->source;
  previous_sequence_ = buffer->sequence;
  const bool was_in_sync = in_sync_;
  in_sync_ = key || (was_in_sync && contiguous);
  if (was_in_sync && !in_sync_) {
    engine_log(EngineSeverity::Info,
               "PassthroughVideoEncoder: frame gap before encoder; holding delta frames until the next keyframe");
  }
  if (!in_sync_) {
    request_key_frame(buffer);
    return {Verdict::Hold, kCodecOk, nullptr};
  }

  const auto& data = buffer->data();
  if (!data || data->empty()) {
    in_sync_ = false;
    return refuse(kCodecBadParameter, "PassthroughVideoEncoder received an empty frame");
  }
  if (codec_ != VideoCodecType::AV1) return {Verdict::Send, kCodecOk, data};

  auto prepared = prepare_av1(*data, key);
  if (!prepared) {
    in_sync_ = false;
    return refuse(kCodecBadParameter, "PassthroughVideoEncoder received an AV1 frame that WebRTC cannot packetize");
  }
  return {Verdict::Send, kCodecOk, std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared))};
}

}  // namespace kest::rtc::bridge
