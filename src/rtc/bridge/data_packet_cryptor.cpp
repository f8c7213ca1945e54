/*
 * Wraps the engine's packet cryptor, taking keys from the given provider and turning its error
 * results into BridgeException. Encryption returns the data together with the IV and key index,
 * which decryption needs back along with the participant's id.
 */
#include "rtc/bridge/data_packet_cryptor.hpp"

#include <climits>

#include "rtc/bridge/rtc_error.hpp"

namespace kest::rtc::bridge {

// Algorithm 1 selects AES-CBC; every other value selects AES-GCM.
DataPacketCryptor::DataPacketCryptor(std::int32_t algorithm, const KeyProvider& key_provider)
    : engine_(std::make_shared<engine::crypto::DataPacketCryptor>(algorithm == 1
                                                                      ? engine::crypto::FrameCryptorAlgorithm::AesCbc
                                                                      : engine::crypto::FrameCryptorAlgorithm::AesGcm,
                                                                  key_provider.engine_object())) {}

EncryptedPacket DataPacketCryptor::encrypt(const std::string& participant_id, std::uint32_t key_index,
                                           const std::vector<std::uint8_t>& data) const {
  // Clamped because the engine takes an int: 3000000000 becomes 2147483647 instead of turning
  // negative.
  const int index = key_index > INT_MAX ? INT_MAX : static_cast<int>(key_index);
  auto packet = engine_->encrypt(participant_id, index, data);
  if (!packet) throw BridgeException("Failed to encrypt data packet: " + packet.error());
  return {std::move(packet->data), std::move(packet->iv), packet->key_index};
}

std::vector<std::uint8_t> DataPacketCryptor::decrypt(const std::string& participant_id,
                                                     const EncryptedPacket& packet) const {
  const engine::crypto::EncryptedPacket engine_packet{packet.data, packet.iv,
                                                      static_cast<std::uint8_t>(packet.key_index & 0xff)};
  auto plain = engine_->decrypt(participant_id, engine_packet);
  if (!plain) throw BridgeException("Failed to decrypt data packet: " + plain.error());
  // The dereferenced result is an lvalue, so without the move the plaintext would be copied.
  return std::move(*plain);
}

}  // namespace kest::rtc::bridge
