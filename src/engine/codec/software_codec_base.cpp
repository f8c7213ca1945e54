/*
 * Holds what the software encoders share, and the decoders' way of handing out pictures.
 * init_encode() stores the parameters and calls the derived class's start(); encode() converts
 * each frame to I420, restarts on a new size and calls encode_picture(), whose output returns
 * through deliver() to the callback. The callback has to be registered before frames go in.
 */
#include "engine/codec/software_codec_base.hpp"

namespace kest::engine {

int32_t SoftwareEncoder::init_encode(const VideoCodec& codec, const Settings& settings) {
  release();
  if (codec.width <= 0 || codec.height <= 0) return kVideoCodecErrParameter;
  // Stored before start(), which reads its size and rates from these members.
  codec_ = codec;
  settings_ = settings;
  return start();
}

int32_t SoftwareEncoder::register_encode_complete_callback(EncodedImageCallback* callback) {
  callback_ = callback;
  return kVideoCodecOk;
}

int32_t SoftwareEncoder::encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (!started() || !callback_) return kVideoCodecUninitialized;
  auto picture = frame.buffer ? frame.buffer->to_i420() : nullptr;
  if (!picture) return kVideoCodecErrParameter;
  if (picture->width() != codec_.width || picture->height() != codec_.height) {
    codec_.width = picture->width();
    codec_.height = picture->height();
    // The old encoder is built for the old size, so it goes first. If start() fails, started()
    // should be false and later frames are refused.
    release();
    if (start() != kVideoCodecOk) return kVideoCodecError;
  }
  return encode_picture(frame, *picture, wants_key_frame(frame_types));
}

void SoftwareEncoder::deliver(const VideoFrame& frame, const I420Buffer& picture, const uint8_t* data, size_t size,
                              bool key_frame) {
  EncodedImage image;
  // Copies the bytes, so the codec may reuse its buffer once this returns.
  image.data = std::make_shared<std::vector<uint8_t>>(data, data + size);
  image.rtp_timestamp = frame.rtp_timestamp;
  image.capture_time_ms = frame.timestamp_us / 1000;
  image.presentation_timestamp_us = frame.presentation_timestamp_us;
  image.frame_type = key_frame ? VideoFrameType::Key : VideoFrameType::Delta;
  image.encoded_width = picture.width();
  image.encoded_height = picture.height();
  image.codec = type_;
  CodecSpecificInfo info{type_};
  callback_->on_encoded_image(image, &info);
}

int32_t SoftwareDecoder::register_decode_complete_callback(DecodedImageCallback* callback) {
  callback_ = callback;
  return kVideoCodecOk;
}

// Uses callback_ without a test, so a derived decode() has to check has_callback() first.
void SoftwareDecoder::deliver(const EncodedImage& image, const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
                              const uint8_t* v, int stride_v, int width, int height) {
  VideoFrame frame;
  frame.buffer = pictures_.copy(y, stride_y, u, stride_u, v, stride_v, width, height);
  frame.rtp_timestamp = image.rtp_timestamp;
  frame.timestamp_us = time_micros();
  frame.presentation_timestamp_us = image.presentation_timestamp_us;
  callback_->on_decoded(frame);
}

}  // namespace kest::engine
