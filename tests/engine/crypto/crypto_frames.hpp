/*
 * Builds encoded video and audio frames with fixed metadata and collects what transformers deliver
 * or report. Video frames use the engine's own frame class, audio frames a small implementation of
 * the same interface. The collectors may be filled on another thread while a test reads them, so
 * FrameCapture locks a mutex and StateLog goes through its Waiter.
 */
#pragma once
// Encoded frames as the engine hands them to transformers, a callback that
// keeps what comes out, and an observer that keeps the reported states.

#include <memory>
#include <mutex>
#include <vector>

#include "engine/crypto/frame_crypto_transformer.hpp"
#include "engine/test_peer.hpp"
#include "engine/video/transformable_video_frame.hpp"

namespace kest::engine::testing {

using Frames = std::vector<std::vector<std::uint8_t>>;

inline std::unique_ptr<TransformableFrameInterface> video_frame(std::vector<std::uint8_t> bytes, bool key_frame,
                                                                TransformableFrameInterface::Direction direction,
                                                                VideoCodecType codec = VideoCodecType::VP8) {
  EncodedImage image;
  image.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  image.frame_type = key_frame ? VideoFrameType::Key : VideoFrameType::Delta;
  image.codec = codec;
  image.rtp_timestamp = 90000;
  return std::make_unique<TransformableVideoFrame>(std::move(image), 1234, 96, direction);
}

class TestAudioFrame final : public TransformableFrameInterface {
 public:
  TestAudioFrame(std::vector<std::uint8_t> data, Direction direction) : data_(std::move(data)), direction_(direction) {}
  std::span<const std::uint8_t> get_data() const override { return data_; }
  // Copies into the frame's own storage. Spans from an earlier get_data may dangle afterwards, and
  // `data` must not be a view of this same frame.
  void set_data(std::span<const std::uint8_t> data) override { data_.assign(data.begin(), data.end()); }
  std::uint8_t get_payload_type() const override { return 111; }
  std::uint32_t get_ssrc() const override { return 4321; }
  std::uint32_t get_timestamp() const override { return 48000; }
  Direction get_direction() const override { return direction_; }
  std::string get_mime_type() const override { return "audio/opus"; }

 private:
  std::vector<std::uint8_t> data_;
  Direction direction_;
};

class FrameCapture final : public TransformedFrameCallback {
 public:
  void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) override {
    // This is only a view into the frame, which is destroyed when the callback returns, so the
    // bytes are copied below.
    auto data = frame->get_data();
    std::lock_guard lock(mutex_);
    frames_.emplace_back(data.begin(), data.end());
  }
  std::vector<std::vector<std::uint8_t>> take() {
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so a second call returns only frames that arrived since the
    // first.
    return std::exchange(frames_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> frames_;
};

class StateLog final : public crypto::FrameCryptorTransformerObserver {
 public:
  void on_frame_cryption_state_changed(const std::string& participant_id, crypto::FrameCryptionState state) override {
    // Both lists grow in one update, so the same index in each belongs to the same report.
    waiter.update([&] {
      participants.push_back(participant_id);
      states.push_back(state);
    });
  }
  // The states reported so far, once there are `count` of them (or the wait ran out).
  std::vector<crypto::FrameCryptionState> wait_states(std::size_t count) {
    waiter.wait_for([&] { return states.size() >= count; }, 10s);
    std::vector<crypto::FrameCryptionState> copy;
    // Reports may still be arriving, so the copy is made through the Waiter, as the writes are.
    waiter.update([&] { copy = states; });
    return copy;
  }

  Waiter waiter;
  std::vector<std::string> participants;
  std::vector<crypto::FrameCryptionState> states;
};

}  // namespace kest::engine::testing
