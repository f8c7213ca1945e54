#pragma once
// Two frame transformers run one after the other on one sender or receiver:
// frames go to the first, its output to the second, the second's output to
// the callbacks the engine registered on the chain. Holds no lock; it only
// forwards.

#include <cstdint>
#include <memory>

#include "engine/frame_transformer.hpp"

namespace kest::rtc::bridge {

class ChainedFrameTransformer final : public engine::FrameTransformerInterface {
 public:
  ChainedFrameTransformer(std::shared_ptr<engine::FrameTransformerInterface> first,
                          std::shared_ptr<engine::FrameTransformerInterface> second);

  void transform(std::unique_ptr<engine::TransformableFrameInterface> frame) override;
  void register_transformed_frame_callback(std::shared_ptr<engine::TransformedFrameCallback> callback) override;
  void register_transformed_frame_sink_callback(std::shared_ptr<engine::TransformedFrameCallback> callback,
                                                std::uint32_t ssrc) override;
  void unregister_transformed_frame_callback() override;
  void unregister_transformed_frame_sink_callback(std::uint32_t ssrc) override;

 private:
  // Declared first so that it is released last: the second goes first.
  std::shared_ptr<engine::FrameTransformerInterface> first_;
  std::shared_ptr<engine::FrameTransformerInterface> second_;
  // The first's output handed to the second; it holds the second, not the
  // chain, so the first never keeps the chain alive.
  std::shared_ptr<engine::TransformedFrameCallback> to_second_;
};

}  // namespace kest::rtc::bridge
