#pragma once
// What the software encoders and decoders share: callbacks, restarting an
// encoder when the picture size changes, and handing results on.

#include "engine/codec/video_codec.hpp"

namespace kest::engine {

class SoftwareEncoder : public VideoEncoder {
 public:
  explicit SoftwareEncoder(VideoCodecType type) : type_(type) {}

  int32_t init_encode(const VideoCodec& codec, const Settings& settings) final;
  int32_t register_encode_complete_callback(EncodedImageCallback* callback) final;
  int32_t encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) final;

 protected:
  // Starts the codec library for codec_ and settings_ (released before).
  virtual int32_t start() = 0;
  virtual bool started() const = 0;
  virtual int32_t encode_picture(const VideoFrame& frame, const I420Buffer& picture, bool key_frame) = 0;
  // Hands one encoded access unit to the callback.
  void deliver(const VideoFrame& frame, const I420Buffer& picture, const uint8_t* data, size_t size, bool key_frame);

  VideoCodecType type_;
  VideoCodec codec_;
  Settings settings_;

 private:
  EncodedImageCallback* callback_ = nullptr;
};

// Points a libvpx or libaom image (same layout) at a picture's planes.
template <typename Image>
void point_image_at(Image& image, const I420Buffer& picture) {
  image.planes[0] = const_cast<uint8_t*>(picture.data_y());
  image.planes[1] = const_cast<uint8_t*>(picture.data_u());
  image.planes[2] = const_cast<uint8_t*>(picture.data_v());
  image.stride[0] = picture.stride_y();
  image.stride[1] = picture.stride_u();
  image.stride[2] = picture.stride_v();
}

class SoftwareDecoder : public VideoDecoder {
 public:
  int32_t register_decode_complete_callback(DecodedImageCallback* callback) final;

 protected:
  bool has_callback() const { return callback_ != nullptr; }
  // Hands one decoded picture (8-bit I420 planes) to the callback.
  void deliver(const EncodedImage& image, const uint8_t* y, int stride_y, const uint8_t* u, int stride_u,
               const uint8_t* v, int stride_v, int width, int height);

 private:
  DecodedImageCallback* callback_ = nullptr;
  // The decoded pictures: a queue of one for the newest, the one being
  // shown and one being decoded fit in it.
  I420BufferPool pictures_{4};
};

}  // namespace kest::engine
