#pragma once
// The encoded frame handed to frame transformers by video senders and receivers.

#include "engine/codec/video_codec.hpp"
#include "engine/frame_transformer.hpp"

namespace kest::engine {

class TransformableVideoFrame final : public TransformableVideoFrameInterface {
 public:
  TransformableVideoFrame(EncodedImage image, uint32_t ssrc, uint8_t payload_type, Direction direction)
      : image_(std::move(image)), ssrc_(ssrc), payload_type_(payload_type), direction_(direction) {}

  std::span<const uint8_t> get_data() const override { return image_.bytes(); }
  void set_data(std::span<const uint8_t> data) override {
    image_.data = std::make_shared<std::vector<uint8_t>>(data.begin(), data.end());
  }
  uint8_t get_payload_type() const override { return payload_type_; }
  uint32_t get_ssrc() const override { return ssrc_; }
  uint32_t get_timestamp() const override { return image_.rtp_timestamp; }
  Direction get_direction() const override { return direction_; }
  std::string get_mime_type() const override { return "video/" + std::string(codec_name(image_.codec)); }
  bool is_key_frame() const override { return image_.frame_type == VideoFrameType::Key; }
  Metadata metadata() const override {
    return {image_.encoded_width, image_.encoded_height, image_.rtp_timestamp, std::string(codec_name(image_.codec))};
  }

  const EncodedImage& image() const { return image_; }

 private:
  EncodedImage image_;
  uint32_t ssrc_;
  uint8_t payload_type_;
  Direction direction_;
};

}  // namespace kest::engine
