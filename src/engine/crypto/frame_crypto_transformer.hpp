#pragma once
// End-to-end encryption of one sender's or receiver's encoded frames, in the
// layout every LiveKit client reads (frame_layout.hpp), with the keys of a
// key provider. A sender's frames are encrypted with the key at index 0 of
// the participant's ring; a receiver's are decrypted with the key their key
// index names, ratcheting it forward up to the provider's window when it no
// longer fits. A frame that cannot be decrypted is dropped, never handed on.
// State changes go to the observer on the signaling thread, one report per
// change and direction. transform() runs on the media threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/crypto/frame_callbacks.hpp"
#include "engine/crypto/frame_layout.hpp"
#include "engine/crypto/iv_sequence.hpp"
#include "engine/crypto/key_provider.hpp"
#include "engine/frame_transformer.hpp"
#include "engine/rtp_parameters.hpp"
#include "engine/thread.hpp"

namespace kest::engine::crypto {

enum class FrameCryptionState : int {
  New = 0,
  Ok = 1,
  EncryptionFailed = 2,
  DecryptionFailed = 3,
  MissingKey = 4,
  KeyRatcheted = 5,
  InternalError = 6,
};

// 0 is AES-GCM; 1 names AES-CBC, which is not implemented, so every frame
// of such a cryptor fails.
enum class FrameCryptorAlgorithm : int { AesGcm = 0, AesCbc = 1 };

class FrameCryptorTransformerObserver {
 public:
  virtual ~FrameCryptorTransformerObserver() = default;
  virtual void on_frame_cryption_state_changed(const std::string& participant_id, FrameCryptionState state) = 0;
};

class FrameCryptorTransformer final : public FrameTransformerInterface {
 public:
  // Starts enabled.
  FrameCryptorTransformer(Thread* signaling_thread, std::string participant_id, MediaType media_type,
                          FrameCryptorAlgorithm algorithm, std::shared_ptr<KeyProvider> key_provider);

  // Disabled, frames pass through unchanged in both directions.
  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }
  void register_observer(std::shared_ptr<FrameCryptorTransformerObserver> observer);
  void unregister_observer();
  // Frames this transformer did not hand on.
  std::uint64_t dropped_frames() const { return dropped_.load(); }

  void transform(std::unique_ptr<TransformableFrameInterface> frame) override;
  void register_transformed_frame_callback(std::shared_ptr<TransformedFrameCallback> callback) override {
    callbacks_.set_default(std::move(callback));
  }
  void register_transformed_frame_sink_callback(std::shared_ptr<TransformedFrameCallback> callback,
                                                std::uint32_t ssrc) override {
    callbacks_.set_for_ssrc(std::move(callback), ssrc);
  }
  void unregister_transformed_frame_callback() override { callbacks_.set_default(nullptr); }
  void unregister_transformed_frame_sink_callback(std::uint32_t ssrc) override { callbacks_.remove_for_ssrc(ssrc); }

 private:
  enum class Side { Encryption, Decryption };

  void encrypt(std::unique_ptr<TransformableFrameInterface> frame);
  void decrypt(std::unique_ptr<TransformableFrameInterface> frame);
  FrameKind kind_of(const TransformableFrameInterface& frame) const;
  // Hands the frame on, reporting `state` first when the frame was transformed.
  void pass_on(std::unique_ptr<TransformableFrameInterface> frame);
  void drop(Side side, FrameCryptionState state);
  void report(Side side, FrameCryptionState state);

  Thread* const signaling_thread_;
  const std::string participant_id_;
  const MediaType media_type_;
  const FrameCryptorAlgorithm algorithm_;
  const std::shared_ptr<KeyProvider> key_provider_;
  const int key_index_ = 0;
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<FrameCryptionState> last_encryption_state_{FrameCryptionState::New};
  std::atomic<FrameCryptionState> last_decryption_state_{FrameCryptionState::New};
  IvSequence ivs_;
  FrameCallbacks callbacks_;
  std::mutex observer_mutex_;
  std::shared_ptr<FrameCryptorTransformerObserver> observer_;  // guarded by observer_mutex_
};

}  // namespace kest::engine::crypto
