#pragma once
// The bridge form of end-to-end frame encryption: one engine frame-crypto
// transformer installed on a sender (encrypting before the packetizer) or a
// receiver (decrypting before the decoder), its state reported to the typed
// side's handler object on the signaling thread, and its chain with the
// packet trailer: on a sender the trailer goes on after encryption, in the
// clear; on a receiver it comes off before decryption. A new cryptor does no
// cipher work until it is switched on.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/crypto/frame_crypto_transformer.hpp"
#include "rtc/bridge/chained_frame_transformer.hpp"
#include "rtc/bridge/key_provider.hpp"
#include "rtc/bridge/packet_trailer_handler.hpp"

namespace kest::rtc::bridge {

class PeerConnectionFactory;
class RtcRuntime;
class RtpReceiver;
class RtpSender;

// Handler object of the typed side; called on the signaling thread with the
// state as its number (0 new … 6 internal error).
class RtcFrameCryptorObserverWrapper {
 public:
  virtual ~RtcFrameCryptorObserverWrapper() = default;
  virtual void on_frame_cryption_state_change(std::string participant_id, std::int32_t state) = 0;
};

class FrameCryptor {
 public:
  static constexpr const char* type_name = "FrameCryptor";

  // `algorithm`: 0 AES-GCM, 1 the engine's unimplemented second algorithm,
  // anything else 0. A sender or receiver whose track is not "audio" (or
  // that has none) gets a video cryptor. Replaces the transformer installed there.
  static std::shared_ptr<FrameCryptor> for_sender(const PeerConnectionFactory& factory, std::string participant_id,
                                                  std::int32_t algorithm, const KeyProvider& key_provider,
                                                  const RtpSender& sender);
  static std::shared_ptr<FrameCryptor> for_receiver(const PeerConnectionFactory& factory, std::string participant_id,
                                                    std::int32_t algorithm, const KeyProvider& key_provider,
                                                    const RtpReceiver& receiver);
  ~FrameCryptor();
  FrameCryptor(const FrameCryptor&) = delete;
  FrameCryptor& operator=(const FrameCryptor&) = delete;

  void set_enabled(bool enabled);
  // Replaces (and releases) the previous handler object.
  void register_observer(std::unique_ptr<RtcFrameCryptorObserverWrapper> observer);
  // Chains the cryptor with the handler's trailer transformer and installs
  // the chain in place of what was there; a null handler changes nothing.
  void set_packet_trailer(const std::shared_ptr<PacketTrailerHandler>& handler);

  const std::string& participant_id() const { return participant_id_; }
  const std::shared_ptr<engine::crypto::FrameCryptorTransformer>& engine_transformer() const { return transformer_; }
  // What is installed on the sender or receiver: the chain, or the cryptor's own transformer.
  std::shared_ptr<engine::FrameTransformerInterface> installed_transformer();

 private:
  class NativeObserver;

  FrameCryptor(std::shared_ptr<RtcRuntime> runtime, std::string participant_id,
               std::shared_ptr<engine::crypto::KeyProvider> key_provider, std::string track_kind,
               std::int32_t algorithm);
  void install(std::shared_ptr<engine::FrameTransformerInterface> transformer);

  std::shared_ptr<RtcRuntime> runtime_;
  std::string participant_id_;
  std::mutex mutex_;
  std::shared_ptr<engine::crypto::FrameCryptorTransformer> transformer_;
  std::shared_ptr<engine::crypto::KeyProvider> key_provider_;
  std::shared_ptr<engine::RtpSender> sender_;
  std::shared_ptr<engine::RtpReceiver> receiver_;
  std::shared_ptr<NativeObserver> observer_;        // guarded by mutex_
  std::shared_ptr<ChainedFrameTransformer> chain_;  // guarded by mutex_
};

}  // namespace kest::rtc::bridge
