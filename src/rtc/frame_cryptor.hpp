#pragma once
// Typed end-to-end encryption: a frame cryptor on one sender or receiver,
// with the callback its state changes reach, and the data-packet cryptor.
// The LiveKit client makes them when end-to-end encryption is configured.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/bridge/data_packet_cryptor.hpp"
#include "rtc/bridge/frame_cryptor.hpp"
#include "rtc/handler_slot.hpp"
#include "rtc/key_provider.hpp"
#include "rtc/packet_trailer.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_transceiver.hpp"

namespace kest::rtc {

// AesCbc is passed on to the engine, which does not implement it: every
// frame and packet of such a cryptor fails.
enum class EncryptionAlgorithm : std::int32_t { AesGcm = 0, AesCbc = 1 };

enum class FrameCryptionState : std::int32_t {
  New = 0,
  Ok = 1,
  EncryptionFailed = 2,
  DecryptionFailed = 3,
  MissingKey = 4,
  KeyRatcheted = 5,
  InternalError = 6,
};

// The state of a number from the engine; a number above 6 stops the process
// with "unknown frame cyrptor FrameCryptionState".
FrameCryptionState frame_cryption_state(std::int32_t value);

// Called on the engine's signaling thread, under the slot's lock: it must not
// set the callback itself.
using FrameCryptionStateCallback = std::function<void(std::string participant_id, FrameCryptionState state)>;

class FrameCryptor {
 public:
  static FrameCryptor for_sender(const PeerConnectionFactory& factory, std::string participant_id,
                                 EncryptionAlgorithm algorithm, const KeyProvider& key_provider,
                                 const RtpSender& sender);
  static FrameCryptor for_receiver(const PeerConnectionFactory& factory, std::string participant_id,
                                   EncryptionAlgorithm algorithm, const KeyProvider& key_provider,
                                   const RtpReceiver& receiver);

  // A new cryptor does no cipher work until switched on.
  void set_enabled(bool enabled) const;
  // Runs the cryptor and the packet trailer on the same sender or receiver.
  void set_packet_trailer(const PacketTrailerHandler& handler) const;
  // Replaces the callback; an empty one drops state changes.
  void set_state_callback(FrameCryptionStateCallback callback) const;

  const std::shared_ptr<bridge::FrameCryptor>& handle() const { return handle_; }

 private:
  using Slot = HandlerSlot<std::string, FrameCryptionState>;

  FrameCryptor(std::shared_ptr<bridge::FrameCryptor> handle, std::shared_ptr<Slot> slot);
  static FrameCryptor observed(std::shared_ptr<bridge::FrameCryptor> handle, std::shared_ptr<Slot> slot);

  std::shared_ptr<bridge::FrameCryptor> handle_;
  std::shared_ptr<Slot> slot_;
};

struct EncryptedPacket {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> iv;
  std::uint32_t key_index = 0;

  bool operator==(const EncryptedPacket&) const = default;
};

class DataPacketCryptor {
 public:
  DataPacketCryptor(EncryptionAlgorithm algorithm, const KeyProvider& key_provider);

  // Failures read "Encryption failed: " / "Decryption failed: " and the
  // bridge's text.
  std::expected<EncryptedPacket, std::string> encrypt(const std::string& participant_id, std::uint32_t key_index,
                                                      const std::vector<std::uint8_t>& data) const;
  std::expected<std::vector<std::uint8_t>, std::string> decrypt(const std::string& participant_id,
                                                                const EncryptedPacket& packet) const;

  const std::shared_ptr<bridge::DataPacketCryptor>& handle() const { return handle_; }

 private:
  std::shared_ptr<bridge::DataPacketCryptor> handle_;
};

}  // namespace kest::rtc
