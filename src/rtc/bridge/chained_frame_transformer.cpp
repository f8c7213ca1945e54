/*
 * Joins two transformers by registering a small adapter as the first one's callback, so that
 * whatever the first emits is passed to the second's transform. The engine's own callbacks go to
 * the second alone. One adapter serves both the general registration and those made per ssrc.
 */
#include "rtc/bridge/chained_frame_transformer.hpp"

namespace kest::rtc::bridge {

namespace {

class HandToTransformer final : public engine::TransformedFrameCallback {
 public:
  explicit HandToTransformer(std::shared_ptr<engine::FrameTransformerInterface> next) : next_(std::move(next)) {}
  void on_transformed_frame(std::unique_ptr<engine::TransformableFrameInterface> frame) override {
    next_->transform(std::move(frame));
  }

 private:
  std::shared_ptr<engine::FrameTransformerInterface> next_;
};

}  // namespace

ChainedFrameTransformer::ChainedFrameTransformer(std::shared_ptr<engine::FrameTransformerInterface> first,
                                                 std::shared_ptr<engine::FrameTransformerInterface> second)
    : first_(std::move(first)), second_(std::move(second)), to_second_(std::make_shared<HandToTransformer>(second_)) {}

void ChainedFrameTransformer::transform(std::unique_ptr<engine::TransformableFrameInterface> frame) {
  first_->transform(std::move(frame));
}

void ChainedFrameTransformer::register_transformed_frame_callback(
    std::shared_ptr<engine::TransformedFrameCallback> callback) {
  // The output end is connected before the first can emit into the second, so a frame passing
  // through early finds a callback waiting.
  second_->register_transformed_frame_callback(std::move(callback));
  first_->register_transformed_frame_callback(to_second_);
}

void ChainedFrameTransformer::register_transformed_frame_sink_callback(
    std::shared_ptr<engine::TransformedFrameCallback> callback, std::uint32_t ssrc) {
  second_->register_transformed_frame_sink_callback(std::move(callback), ssrc);
  first_->register_transformed_frame_sink_callback(to_second_, ssrc);
}

void ChainedFrameTransformer::unregister_transformed_frame_callback() {
  // Reverse of registration: the first stops feeding the second before the second loses its
  // callback.
  first_->unregister_transformed_frame_callback();
  second_->unregister_transformed_frame_callback();
}

void ChainedFrameTransformer::unregister_transformed_frame_sink_callback(std::uint32_t ssrc) {
  first_->unregister_transformed_frame_sink_callback(ssrc);
  second_->unregister_transformed_frame_sink_callback(ssrc);
}

}  // namespace kest::rtc::bridge
