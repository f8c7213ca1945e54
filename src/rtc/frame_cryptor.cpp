/*
 * Connects engine frame cryptors and the data-packet cryptor to their typed forms. Both factory
 * methods of FrameCryptor create a slot, build the bridge cryptor and pass the two through
 * observed, which registers an observer sharing that slot. State changes then flow from the engine
 * through the observer to whatever callback the slot holds. DataPacketCryptor has no callbacks;
 * its calls return a result or a failure text.
 */
#include "rtc/frame_cryptor.hpp"

#include "core/fatal.hpp"
#include "rtc/fallible.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"

namespace kest::rtc {

namespace {

// The typed side's handler object: hands each state change to the slot.
class StateObserver final : public bridge::RtcFrameCryptorObserverWrapper {
 public:
  // Shares ownership of the slot, so the observer can still deliver after the typed cryptor is
  // gone.
  explicit StateObserver(std::shared_ptr<HandlerSlot<std::string, FrameCryptionState>> slot) : slot_(std::move(slot)) {}
  void on_frame_cryption_state_change(std::string participant_id, std::int32_t state) override {
    guarded("rtc_sys::frame_cryptor::ffi::RtcFrameCryptorObserverWrapper::on_frame_cryption_state_change", [&] {
      // The id is moved only when the slot holds a callback, since deliver skips the conversion
      // otherwise. The state number is likewise checked only then.
      slot_->deliver([&] { return std::tuple{std::move(participant_id), frame_cryption_state(state)}; });
    });
  }

 private:
  std::shared_ptr<HandlerSlot<std::string, FrameCryptionState>> slot_;
};

}  // namespace

FrameCryptionState frame_cryption_state(std::int32_t value) {
  // InternalError must stay the highest enumerator, as it sets the upper bound: 6 is accepted, 7
  // stops the process.
  if (value < 0 || value > static_cast<std::int32_t>(FrameCryptionState::InternalError))
    fatal("unknown frame cyrptor FrameCryptionState");
  return static_cast<FrameCryptionState>(value);
}

FrameCryptor::FrameCryptor(std::shared_ptr<bridge::FrameCryptor> handle, std::shared_ptr<Slot> slot)
    : handle_(std::move(handle)), slot_(std::move(slot)) {}

// Registration comes first because the return line moves both pointers away. The observer gets its
// own copy of the slot pointer.
FrameCryptor FrameCryptor::observed(std::shared_ptr<bridge::FrameCryptor> handle, std::shared_ptr<Slot> slot) {
  take(handle).register_observer(std::make_unique<StateObserver>(slot));
  return FrameCryptor(std::move(handle), std::move(slot));
}

FrameCryptor FrameCryptor::for_sender(const PeerConnectionFactory& factory, std::string participant_id,
                                      EncryptionAlgorithm algorithm, const KeyProvider& key_provider,
                                      const RtpSender& sender) {
  // One slot belongs to one bridge cryptor; copies of the returned FrameCryptor share both, so a
  // callback set through one copy replaces that of the others.
  auto slot = std::make_shared<Slot>();
  // A null handle in the factory, key provider or sender stops the process before the bridge is
  // called.
  return observed(bridge::FrameCryptor::for_sender(take(factory.handle()), std::move(participant_id),
                                                   static_cast<std::int32_t>(algorithm), take(key_provider.handle()),
                                                   take(sender.handle())),
                  std::move(slot));
}

FrameCryptor FrameCryptor::for_receiver(const PeerConnectionFactory& factory, std::string participant_id,
                                        EncryptionAlgorithm algorithm, const KeyProvider& key_provider,
                                        const RtpReceiver& receiver) {
  // Follows the same steps as for_sender, with the receiver's handle in place of the sender's.
  auto slot = std::make_shared<Slot>();
  return observed(bridge::FrameCryptor::for_receiver(take(factory.handle()), std::move(participant_id),
                                                     static_cast<std::int32_t>(algorithm), take(key_provider.handle()),
                                                     take(receiver.handle())),
                  std::move(slot));
}

void FrameCryptor::set_enabled(bool enabled) const { take(handle_).set_enabled(enabled); }

void FrameCryptor::set_packet_trailer(const PacketTrailerHandler& handler) const {
  take(handle_).set_packet_trailer(handler.handle());
}

// Works at any time after creation, because the observer looks in the slot at each event. State
// changes before the first call are dropped.
void FrameCryptor::set_state_callback(FrameCryptionStateCallback callback) const { slot_->set(std::move(callback)); }

// The algorithm crosses as its enum number, 0 for AesGcm and 1 for AesCbc, and the key provider's
// engine object is shared with this cryptor.
DataPacketCryptor::DataPacketCryptor(EncryptionAlgorithm algorithm, const KeyProvider& key_provider)
    : handle_(std::make_shared<bridge::DataPacketCryptor>(static_cast<std::int32_t>(algorithm),
                                                          take(key_provider.handle()))) {}

std::expected<EncryptedPacket, std::string> DataPacketCryptor::encrypt(const std::string& participant_id,
                                                                       std::uint32_t key_index,
                                                                       const std::vector<std::uint8_t>& data) const {
  auto& cryptor = take(handle_);
  // Turns a standard exception from the bridge into text, so callers get an error value.
  // Exceptions of other types pass through.
  auto packet = call_fallible([&] { return cryptor.encrypt(participant_id, key_index, data); });
  // The prefix tells which operation failed: a bridge text "no key" becomes "Encryption failed: no
  // key".
  if (!packet) return std::unexpected("Encryption failed: " + packet.error());
  // The iv and key index returned here must be kept with the data, as decrypt hands all three back
  // to the bridge.
  return EncryptedPacket{std::move(packet->data), std::move(packet->iv), packet->key_index};
}

std::expected<std::vector<std::uint8_t>, std::string> DataPacketCryptor::decrypt(const std::string& participant_id,
                                                                                 const EncryptedPacket& packet) const {
  auto& cryptor = take(handle_);
  auto plain = call_fallible([&] {
    // Builds the bridge's packet from the caller's, which is const and stays unchanged for a
    // further attempt.
    return cryptor.decrypt(participant_id, {packet.data, packet.iv, packet.key_index});
  });
  if (!plain) return std::unexpected("Decryption failed: " + plain.error());
  // The dereferenced value is moved so that the plain bytes are not copied into the result.
  return std::move(*plain);
}

}  // namespace kest::rtc
