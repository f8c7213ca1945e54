/*
 * Builds an engine frame-crypto transformer for one sender or receiver and installs it there. The
 * factory functions construct the cryptor, record its side and only then install, because both
 * install and the trailer chaining choose by whether sender_ is set. Later calls switch the cipher
 * on or off, swap the state observer, or replace the installed transformer with a chain that
 * includes the packet trailer. The mutex guards the observer and the chain, and is also held while
 * the transformer is enabled or disabled.
 */
#include "rtc/bridge/frame_cryptor.hpp"

#include "rtc/bridge/peer_connection_factory.hpp"
#include "rtc/bridge/rtc_runtime.hpp"
#include "rtc/bridge/rtp.hpp"

namespace kest::rtc::bridge {

namespace {

// Only 1 selects AES-CBC; 0, 2 or a negative number all give AES-GCM.
engine::crypto::FrameCryptorAlgorithm engine_algorithm(std::int32_t algorithm) {
  return algorithm == 1 ? engine::crypto::FrameCryptorAlgorithm::AesCbc : engine::crypto::FrameCryptorAlgorithm::AesGcm;
}

// A missing track gives an empty kind, which the constructor then treats as video.
std::string kind_of(const std::shared_ptr<engine::MediaStreamTrack>& track) { return track ? track->kind() : ""; }

}  // namespace

// Hands the engine's state changes to the typed side's handler object, which
// it owns; called on the signaling thread.
class FrameCryptor::NativeObserver final : public engine::crypto::FrameCryptorTransformerObserver {
 public:
  explicit NativeObserver(std::unique_ptr<RtcFrameCryptorObserverWrapper> wrapper) : wrapper_(std::move(wrapper)) {}

  void on_frame_cryption_state_changed(const std::string& participant_id,
                                       engine::crypto::FrameCryptionState state) override {
    // The typed side guards its own work.
    wrapper_->on_frame_cryption_state_change(participant_id, static_cast<std::int32_t>(state));
  }

 private:
  std::unique_ptr<RtcFrameCryptorObserverWrapper> wrapper_;
};

FrameCryptor::FrameCryptor(std::shared_ptr<RtcRuntime> runtime, std::string participant_id,
                           std::shared_ptr<engine::crypto::KeyProvider> key_provider, std::string track_kind,
                           std::int32_t algorithm)
    : runtime_(std::move(runtime)), participant_id_(std::move(participant_id)), key_provider_(std::move(key_provider)) {
  // The comparison is exact, so only "audio" gives an audio cryptor.
  const auto media_type = track_kind == "audio" ? engine::MediaType::Audio : engine::MediaType::Video;
  // Reads the members rather than the parameters, since the initializer list has already moved
  // runtime, participant_id and key_provider away.
  transformer_ = std::make_shared<engine::crypto::FrameCryptorTransformer>(
      runtime_->signaling_thread(), participant_id_, media_type, engine_algorithm(algorithm), key_provider_);
  // Done before the factory functions install it, so no frame meets an enabled cipher until
  // set_enabled(true).
  transformer_->set_enabled(false);
}

std::shared_ptr<FrameCryptor> FrameCryptor::for_sender(const PeerConnectionFactory& factory, std::string participant_id,
                                                       std::int32_t algorithm, const KeyProvider& key_provider,
                                                       const RtpSender& sender) {
  const auto& engine_sender = sender.engine_object();
  // The constructor is private, so make_shared cannot reach it and the object is created with new.
  std::shared_ptr<FrameCryptor> cryptor(new FrameCryptor(factory.runtime(), std::move(participant_id),
                                                         key_provider.engine_object(), kind_of(engine_sender->track()),
                                                         algorithm));
  // Must come before install, which would otherwise take the receiver branch and dereference a
  // null receiver_.
  cryptor->sender_ = engine_sender;
  cryptor->install(cryptor->transformer_);
  return cryptor;
}

std::shared_ptr<FrameCryptor> FrameCryptor::for_receiver(const PeerConnectionFactory& factory,
                                                         std::string participant_id, std::int32_t algorithm,
                                                         const KeyProvider& key_provider, const RtpReceiver& receiver) {
  const auto& engine_receiver = receiver.engine_object();
  std::shared_ptr<FrameCryptor> cryptor(new FrameCryptor(factory.runtime(), std::move(participant_id),
                                                         key_provider.engine_object(),
                                                         kind_of(engine_receiver->track()), algorithm));
  // sender_ stays null here, which is what marks this cryptor as the receiving side.
  cryptor->receiver_ = engine_receiver;
  cryptor->install(cryptor->transformer_);
  return cryptor;
}

FrameCryptor::~FrameCryptor() {
  // The installed transformer stays on its sender or receiver, which hold it.
  std::lock_guard lock(mutex_);
  // Without a registered observer there is nothing to detach from the transformer.
  if (!observer_) return;
  observer_.reset();
  // The transformer can outlive this object, so it is told to stop reporting to an observer whose
  // owner is going away.
  transformer_->unregister_observer();
}

void FrameCryptor::install(std::shared_ptr<engine::FrameTransformerInterface> transformer) {
  // Exactly one of sender_ and receiver_ is set by the factory functions, so a null sender_ means
  // the receiver is there.
  if (sender_)
    sender_->set_frame_transformer(std::move(transformer));
  else
    receiver_->set_frame_transformer(std::move(transformer));
}

std::shared_ptr<engine::FrameTransformerInterface> FrameCryptor::installed_transformer() {
  std::lock_guard lock(mutex_);
  // Once a trailer has been set the chain stands in for the bare transformer, which is then one of
  // its two stages.
  if (chain_) return chain_;
  return transformer_;
}

void FrameCryptor::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  transformer_->set_enabled(enabled);
}

void FrameCryptor::register_observer(std::unique_ptr<RtcFrameCryptorObserverWrapper> observer) {
  // The wrapper is built before the lock is taken; the lock then covers both the member and the
  // engine registration, so concurrent calls cannot leave them naming different observers.
  auto native = std::make_shared<NativeObserver>(std::move(observer));
  std::lock_guard lock(mutex_);
  observer_ = native;
  transformer_->register_observer(std::move(native));
}

void FrameCryptor::set_packet_trailer(const std::shared_ptr<PacketTrailerHandler>& handler) {
  // A handler that has no transformer is treated like a null one: the current installation stays
  // as it is.
  if (!handler || !handler->frame_transformer()) return;
  auto trailer = handler->frame_transformer();
  // Sending: encrypt, then append the trailer in the clear. Receiving: take
  // the trailer off, then decrypt.
  auto chain = sender_ ? std::make_shared<ChainedFrameTransformer>(transformer_, std::move(trailer))
                       : std::make_shared<ChainedFrameTransformer>(std::move(trailer), transformer_);
  {
    // The lock covers only the stored pointer; install runs after it is released.
    std::lock_guard lock(mutex_);
    chain_ = chain;
  }
  // Each chain is built from transformer_, not from the earlier chain, so a second call replaces
  // the first trailer instead of stacking another.
  install(std::move(chain));
}

}  // namespace kest::rtc::bridge
