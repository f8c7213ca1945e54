/*
 * Passes already encoded video frames through the engine's encoder interface without encoding
 * them. encode() gives the frame buffer to the core's admit(), which decides to send, hold or
 * refuse it; on Send the access unit goes to the callback, which must be registered first. The
 * core remembers the source and sequence number of the last frame, so that after a gap delta
 * frames are held until a key frame. Rates set by the engine wait in the core and reach the
 * frame's producer with the next frame.
 */
#include "rtc/bridge/passthrough_encoder.hpp"

#include <utility>

#include <fmt/format.h>

#include "rtc/bridge/av1.hpp"
#include "rtc/bridge/engine_log.hpp"

namespace kest::rtc::bridge {

// Names match exactly, case included; any other gives Generic, which passthrough_serves takes as
// not supported.
engine::VideoCodecType codec_type_of_name(std::string_view name) {
  if (name == "VP8") return engine::VideoCodecType::VP8;
  if (name == "VP9") return engine::VideoCodecType::VP9;
  if (name == "AV1") return engine::VideoCodecType::AV1;
  if (name == "H264") return engine::VideoCodecType::H264;
  if (name == "H265" || name == "HEVC") return engine::VideoCodecType::H265;
  return engine::VideoCodecType::Generic;
}

engine::VideoCodecType codec_type_of(EncodedCodec codec) {
  switch (codec) {
    case EncodedCodec::H264:
      return engine::VideoCodecType::H264;
    case EncodedCodec::H265:
      return engine::VideoCodecType::H265;
    case EncodedCodec::VP8:
      return engine::VideoCodecType::VP8;
    case EncodedCodec::VP9:
      return engine::VideoCodecType::VP9;
    case EncodedCodec::AV1:
      return engine::VideoCodecType::AV1;
  }
  return engine::VideoCodecType::Generic;
}

const std::vector<engine::SdpVideoFormat>& passthrough_formats() {
  // Never destroyed: a description set just before the program ends still
  // reads the codecs on the signaling thread while the program's statics go.
  static const auto& formats = *new const std::vector<engine::SdpVideoFormat>{
      engine::SdpVideoFormat{"VP8", {}, {}},
      engine::SdpVideoFormat{"VP9", {{"profile-id", "0"}}, {}},
      engine::SdpVideoFormat{"AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}, {"L1T1"}},
      engine::SdpVideoFormat{
          "H264", {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}}, {}},
      engine::SdpVideoFormat{"H265", {}, {}},
      engine::SdpVideoFormat{"HEVC", {}, {}},
  };
  return formats;
}

bool passthrough_serves(const engine::SdpVideoFormat& format) {
  const engine::VideoCodecType type = codec_type_of_name(format.name);
  if (type == engine::VideoCodecType::Generic) return false;
  // Compared by type, not name, so format parameters play no part and the two H265 names count as
  // one codec.
  for (const engine::SdpVideoFormat& listed : passthrough_formats()) {
    if (codec_type_of_name(listed.name) == type) return true;
  }
  return false;
}

engine::CodecSupport passthrough_codec_support(const engine::SdpVideoFormat& format,
                                               const std::optional<std::string>& scalability_mode) {
  if (!passthrough_serves(format)) return {};
  // Only AV1 is checked for its mode: L1T1 or none passes, L1T2 does not.
  if (format.name == "AV1" && scalability_mode && *scalability_mode != "L1T1") return {};
  return {true, true};
}

int PassthroughEncoderCore::init_encode(const engine::VideoCodec& settings) {
  if (settings.codec_type != codec_) return engine::kVideoCodecErrParameter;
  settings_ = settings;
  // A header kept from an earlier setup must not be put before key frames of the new one.
  sequence_header_.clear();
  if (codec_ == engine::VideoCodecType::AV1 && !settings_->scalability_mode) settings_->scalability_mode = "L1T1";
  return engine::kVideoCodecOk;
}

void PassthroughEncoderCore::set_rates(std::uint64_t bitrate_bps, double frame_rate) {
  std::lock_guard lock(rates_mutex_);
  bitrate_bps_ = bitrate_bps;
  frame_rate_ = frame_rate;
  // Only the latest pair is kept: two changes before the next frame reach the producer as one.
  rates_pending_ = true;
}

PassthroughEncoderCore::Decision PassthroughEncoderCore::refuse(int code, const char* log_line) {
  engine_log(engine::LoggingSeverity::Error, log_line);
  return {Verdict::Refuse, code, nullptr};
}

int PassthroughEncoderCore::callback_failed(int error) {
  engine_log(engine::LoggingSeverity::Error, fmt::format("PassthroughVideoEncoder callback failed {}", error));
  // The callback did not take the frame, so later deltas may lack their reference; they are held
  // until a key frame.
  in_sync_ = false;
  return engine::kVideoCodecError;
}

std::optional<std::vector<std::uint8_t>> PassthroughEncoderCore::prepare_av1(const std::vector<std::uint8_t>& unit,
                                                                             bool key) {
  // The unit is shared and const, so the rewriting is done on a copy.
  std::vector<std::uint8_t> bytes = unit;
  normalize_av1_access_unit(bytes);
  // A header found in the unit is stored for later; a key frame without one gets the stored header
  // in front, so that a decoder can start there.
  if (!extract_sequence_header(bytes, sequence_header_) && key) prepend_sequence_header(bytes, sequence_header_);
  if (!is_av1_obu_stream(bytes)) return std::nullopt;
  return bytes;
}

PassthroughEncoderCore::Decision PassthroughEncoderCore::admit(engine::VideoFrameBuffer* frame_buffer,
                                                               bool key_frame_requested) {
  EncodedVideoFrameBuffer* buffer = as_encoded_video_frame_buffer(frame_buffer);
  // This refusal and the next come before the sync state is touched, so a wrong buffer does not
  // force a wait for a key frame.
  if (buffer == nullptr)
    return refuse(engine::kVideoCodecErrParameter, "PassthroughVideoEncoder received a non-encoded frame buffer");
  if (codec_type_of(buffer->codec()) != codec_) {
    return refuse(engine::kVideoCodecErrParameter, "PassthroughVideoEncoder frame codec does not match sender codec");
  }

  // Each rate change reaches the producer once, with the next frame.
  {
    // The flag is taken and cleared together with its values under one lock, which is released
    // before the producer is called, so set_rates does not wait for that call.
    std::unique_lock lock(rates_mutex_);
    const bool pending = std::exchange(rates_pending_, false);
    const std::uint64_t bitrate = bitrate_bps_;
    const double frame_rate = frame_rate_;
    lock.unlock();
    if (pending) update_rate_control(buffer, bitrate, frame_rate);
  }

  const bool key = buffer->kind() == EncodedFrameKind::Key;
  if (key_frame_requested && !key) request_key_frame(buffer);

  // Example: after 5, sequence 7 is a gap, so delta 7 is held. Delta 8 follows 7, but the sync is
  // already lost, so it is held too, until a key frame comes.
  const bool contiguous =
      seen_previous_ && previous_source_ == buffer->source && buffer->sequence == previous_sequence_ + 1;
  // Recorded before the verdict, so held and empty frames count as predecessors too.
  seen_previous_ = true;
  previous_source_ = buffer->source;
  previous_sequence_ = buffer->sequence;
  const bool was_in_sync = in_sync_;
  in_sync_ = key || (was_in_sync && contiguous);
  if (was_in_sync && !in_sync_) {
    engine_log(engine::LoggingSeverity::Info,
               "PassthroughVideoEncoder: frame gap before encoder; holding delta frames until the next keyframe");
  }
  if (!in_sync_) {
    // Asked again with each held frame, until a key frame arrives.
    request_key_frame(buffer);
    return {Verdict::Hold, engine::kVideoCodecOk, nullptr};
  }

  const auto& data = buffer->data();
  if (!data || data->empty()) {
    // A missing unit breaks the chain of references just as a gap does.
    in_sync_ = false;
    return refuse(engine::kVideoCodecErrParameter, "PassthroughVideoEncoder received an empty frame");
  }
  // Other codecs send the producer's bytes on without a copy.
  if (codec_ != engine::VideoCodecType::AV1) return {Verdict::Send, engine::kVideoCodecOk, data, key};

  auto prepared = prepare_av1(*data, key);
  if (!prepared) {
    in_sync_ = false;
    return refuse(engine::kVideoCodecErrParameter,
                  "PassthroughVideoEncoder received an AV1 frame that WebRTC cannot packetize");
  }
  return {Verdict::Send, engine::kVideoCodecOk, std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared)),
          key};
}

std::int32_t PassthroughVideoEncoder::init_encode(const engine::VideoCodec& codec, const Settings&) {
  return core_.init_encode(codec);
}

std::int32_t PassthroughVideoEncoder::register_encode_complete_callback(engine::EncodedImageCallback* callback) {
  // Kept as a raw pointer: it must stay valid until release() or the next registration.
  callback_ = callback;
  return engine::kVideoCodecOk;
}

std::int32_t PassthroughVideoEncoder::release() {
  callback_ = nullptr;
  return engine::kVideoCodecOk;
}

std::int32_t PassthroughVideoEncoder::encode(const engine::VideoFrame& frame,
                                             const std::vector<engine::VideoFrameType>* frame_types) {
  if (callback_ == nullptr) {
    engine_log(engine::LoggingSeverity::Error, "PassthroughVideoEncoder callback is not registered");
    return engine::kVideoCodecUninitialized;
  }
  const auto decision = core_.admit(frame.buffer.get(), engine::wants_key_frame(frame_types));
  if (decision.verdict == PassthroughEncoderCore::Verdict::Refuse) return decision.code;
  if (decision.verdict == PassthroughEncoderCore::Verdict::Hold) {
    // A held frame is reported as dropped but is no error, so encode still returns Ok.
    callback_->on_dropped_frame(engine::EncodedImageCallback::DropReason::DroppedByEncoder);
    return engine::kVideoCodecOk;
  }

  engine::EncodedImage image;
  image.data = decision.access_unit;
  image.rtp_timestamp = frame.rtp_timestamp;
  // Microseconds to whole milliseconds: 1234567 becomes 1234.
  image.capture_time_ms = frame.timestamp_us / 1000;
  image.presentation_timestamp_us = frame.presentation_timestamp_us;
  image.frame_type = decision.key ? engine::VideoFrameType::Key : engine::VideoFrameType::Delta;
  image.encoded_width = frame.buffer->width();
  image.encoded_height = frame.buffer->height();
  image.codec = core_.codec();
  const engine::CodecSpecificInfo info{core_.codec()};
  const auto result = callback_->on_encoded_image(image, &info);
  if (result.error != engine::EncodedImageCallback::Result::Ok) return core_.callback_failed(result.error);
  return engine::kVideoCodecOk;
}

void PassthroughVideoEncoder::set_rates(const RateControlParameters& parameters) {
  core_.set_rates(parameters.target_bitrate_bps, parameters.framerate_fps);
}

engine::VideoEncoder::EncoderInfo PassthroughVideoEncoder::get_encoder_info() const {
  EncoderInfo info;
  info.implementation_name = kImplementationName;
  info.is_hardware_accelerated = false;
  // The frame buffers hold encoded units, not pixels, so they must arrive as they are: admit
  // refuses a buffer that is not an EncodedVideoFrameBuffer.
  info.supports_native_handle = true;
  return info;
}

std::unique_ptr<engine::VideoEncoder> PassthroughVideoEncoderFactory::create(const engine::Environment&,
                                                                             const engine::SdpVideoFormat& format) {
  // The same test as in passthrough_codec_support, so a codec refused there gets no encoder here.
  if (!passthrough_serves(format)) return nullptr;
  return std::make_unique<PassthroughVideoEncoder>(format);
}

}  // namespace kest::rtc::bridge
