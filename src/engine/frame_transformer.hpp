#pragma once
// Hook points on encoded frames: every sender hands its encoded frames to its
// transformer (if one is set) before packetization, every receiver after
// depacketization and before decoding. The transformer gives each frame back
// through the callback it was registered with, on any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kest::engine {

class TransformableFrameInterface {
 public:
  enum class Direction { Unknown, Receiver, Sender };

  virtual ~TransformableFrameInterface() = default;
  virtual std::span<const uint8_t> get_data() const = 0;
  virtual void set_data(std::span<const uint8_t> data) = 0;
  virtual uint8_t get_payload_type() const = 0;
  virtual uint32_t get_ssrc() const = 0;
  virtual uint32_t get_timestamp() const = 0;
  virtual Direction get_direction() const = 0;
  virtual std::string get_mime_type() const = 0;
};

class TransformableVideoFrameInterface : public TransformableFrameInterface {
 public:
  struct Metadata {
    int width = 0;
    int height = 0;
    int64_t frame_id = 0;
    std::string codec;
  };
  virtual bool is_key_frame() const = 0;
  virtual Metadata metadata() const = 0;
};

class TransformedFrameCallback {
 public:
  virtual ~TransformedFrameCallback() = default;
  virtual void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) = 0;
};

class FrameTransformerInterface {
 public:
  virtual ~FrameTransformerInterface() = default;
  virtual void transform(std::unique_ptr<TransformableFrameInterface> frame) = 0;
  virtual void register_transformed_frame_callback(std::shared_ptr<TransformedFrameCallback>) {}
  virtual void register_transformed_frame_sink_callback(std::shared_ptr<TransformedFrameCallback>, uint32_t) {}
  virtual void unregister_transformed_frame_callback() {}
  virtual void unregister_transformed_frame_sink_callback(uint32_t) {}
};

}  // namespace kest::engine
