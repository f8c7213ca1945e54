/*
 * Takes encoded media frames through encryption or decryption and gives the results to the
 * callback found for their SSRC. transform chooses the path by direction, and a frame leaves it
 * through pass_on or drop; a dropped frame is destroyed with its unique_ptr. Key sets come from
 * the key provider, whose handler is told of decryption successes and failures so that it can give
 * up a key that keeps failing. States pass through report, which compares them with the last one
 * of the same side before it posts anything.
 */
#include "engine/crypto/frame_crypto_transformer.hpp"

#include <algorithm>

#include "engine/logging.hpp"

namespace kest::engine::crypto {

namespace {

constexpr const char* kFrameCryptoTransformerFile = "frame_crypto_transformer.cpp";

// An empty tail never matches. Without that test every frame would end with it and decrypt would
// pass them all on as server frames.
bool ends_with(std::span<const std::uint8_t> data, const std::vector<std::uint8_t>& tail) {
  return !tail.empty() && data.size() >= tail.size() && std::equal(tail.begin(), tail.end(), data.end() - tail.size());
}

}  // namespace

FrameCryptorTransformer::FrameCryptorTransformer(Thread* signaling_thread, std::string participant_id,
                                                 MediaType media_type, FrameCryptorAlgorithm algorithm,
                                                 std::shared_ptr<KeyProvider> key_provider)
    : signaling_thread_(signaling_thread),
      participant_id_(std::move(participant_id)),
      media_type_(media_type),
      algorithm_(algorithm),
      key_provider_(std::move(key_provider)) {}

void FrameCryptorTransformer::register_observer(std::shared_ptr<FrameCryptorTransformerObserver> observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

void FrameCryptorTransformer::unregister_observer() {
  std::lock_guard lock(observer_mutex_);
  observer_.reset();
}

void FrameCryptorTransformer::transform(std::unique_ptr<TransformableFrameInterface> frame) {
  // Empty frames (audio silence) carry nothing to hide; the other clients pass them too.
  if (!enabled() || frame->get_data().empty()) return pass_on(std::move(frame));
  switch (frame->get_direction()) {
    case TransformableFrameInterface::Direction::Sender:
      return encrypt(std::move(frame));
    case TransformableFrameInterface::Direction::Receiver:
      return decrypt(std::move(frame));
    case TransformableFrameInterface::Direction::Unknown:
      break;
  }
  // Only an unknown direction gets here. It has no side of its own, so it is recorded as a
  // decryption state.
  drop(Side::Decryption, FrameCryptionState::InternalError);
}

FrameKind FrameCryptorTransformer::kind_of(const TransformableFrameInterface& frame) const {
  if (media_type_ == MediaType::Audio) return {FrameCodec::Audio, false};
  // The cast gives null for a frame that is not a video frame, which then counts as a delta frame.
  const auto* video = dynamic_cast<const TransformableVideoFrameInterface*>(&frame);
  return {frame_codec(frame.get_mime_type()), video && video->is_key_frame()};
}

void FrameCryptorTransformer::encrypt(std::unique_ptr<TransformableFrameInterface> frame) {
  if (algorithm_ != FrameCryptorAlgorithm::AesGcm) return drop(Side::Encryption, FrameCryptionState::EncryptionFailed);
  const auto key = key_provider_->key_handler(participant_id_)->key_set(key_index_);
  if (!key) return drop(Side::Encryption, FrameCryptionState::MissingKey);
  // Drawn only after the key is found, so a frame without a key uses up no IV.
  const auto iv = ivs_.next();
  if (!iv) return drop(Side::Encryption, FrameCryptionState::InternalError);
  auto sealed =
      seal_frame(key->cipher(), frame->get_data(), kind_of(*frame), *iv, static_cast<std::uint8_t>(key_index_));
  if (!sealed) return drop(Side::Encryption, FrameCryptionState::EncryptionFailed);
  frame->set_data(*sealed);
  report(Side::Encryption, FrameCryptionState::Ok);
  pass_on(std::move(frame));
}

void FrameCryptorTransformer::decrypt(std::unique_ptr<TransformableFrameInterface> frame) {
  const auto data = frame->get_data();
  // Frames the media server put in (a black picture, silence) come unencrypted, marked by its trailer.
  if (const auto sif = key_provider_->sif_trailer(); ends_with(data, *sif)) {
    // A copy first: the frame's own bytes may not be handed back to it.
    const std::vector<std::uint8_t> kept(data.begin(), data.end() - static_cast<std::ptrdiff_t>(sif->size()));
    frame->set_data(kept);
    return pass_on(std::move(frame));
  }
  if (algorithm_ != FrameCryptorAlgorithm::AesGcm) return drop(Side::Decryption, FrameCryptionState::DecryptionFailed);
  const auto sealed = SealedFrame::read(data, kind_of(*frame));
  if (!sealed) return drop(Side::Decryption, FrameCryptionState::DecryptionFailed);

  const int index = sealed->key_index();
  const auto handler = key_provider_->key_handler(participant_id_);
  // The index is a received byte, 0 to 255, and the ring may be smaller. A key past its failure
  // tolerance is refused here without any decryption work until its count is reset, as set_key
  // does.
  if (!handler->valid_index(index) || handler->has_invalid_key(index))
    return drop(Side::Decryption, FrameCryptionState::MissingKey);
  const auto key = handler->key_set(index);
  if (!key) {
    // An empty slot counts as a failure too, so after enough such frames the check above answers
    // first, with the same state.
    handler->decryption_failure(index);
    return drop(Side::Decryption, FrameCryptionState::MissingKey);
  }
  auto opened = handler->open(index, key, [&](AesGcm& cipher) { return sealed->open(cipher); });
  if (opened) {
    handler->decryption_success(index);
    // The views inside `sealed` may point into the frame's old data, so the data is replaced only
    // now; the plaintext is a buffer of its own.
    frame->set_data(opened->plain);
    report(Side::Decryption, opened->ratcheted ? FrameCryptionState::KeyRatcheted : FrameCryptionState::Ok);
    return pass_on(std::move(frame));
  }
  handler->decryption_failure(index);
  drop(Side::Decryption, FrameCryptionState::DecryptionFailed);
}

void FrameCryptorTransformer::pass_on(std::unique_ptr<TransformableFrameInterface> frame) {
  // find returns a shared pointer, which keeps the callback alive through the call even if it is
  // unregistered meanwhile.
  if (auto callback = callbacks_.find(frame->get_ssrc())) return callback->on_transformed_frame(std::move(frame));
  dropped_.fetch_add(1);
  logging::log(LoggingSeverity::Warning, kFrameCryptoTransformerFile,
               "FrameCryptorTransformer has no callback ssrc={} rtp_ts={}", frame->get_ssrc(), frame->get_timestamp());
}

void FrameCryptorTransformer::drop(Side side, FrameCryptionState state) {
  dropped_.fetch_add(1);
  report(side, state);
}

void FrameCryptorTransformer::report(Side side, FrameCryptionState state) {
  auto& last = side == Side::Encryption ? last_encryption_state_ : last_decryption_state_;
  // The exchange lets just one of several racing threads report a change. The run Ok, Ok,
  // DecryptionFailed, DecryptionFailed, Ok gives three reports. The state is stored even without
  // an observer, so one registered later hears of the next change, not of the current state.
  if (last.exchange(state) == state) return;
  std::shared_ptr<FrameCryptorTransformerObserver> observer;
  {
    std::lock_guard lock(observer_mutex_);
    observer = observer_;
  }
  if (!observer) return;
  // The task captures copies and not `this`, so it can run after the transformer is gone. An
  // observer unregistered after the post still gets this call.
  signaling_thread_->post([observer = std::move(observer), participant_id = participant_id_, state] {
    observer->on_frame_cryption_state_changed(participant_id, state);
  });
}

}  // namespace kest::engine::crypto
