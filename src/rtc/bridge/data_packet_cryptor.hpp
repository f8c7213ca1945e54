#pragma once
// The bridge form of data-packet encryption: the engine's data-packet
// cryptor, failing with plain-text BridgeExceptions. Runs on the caller's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/data_packet_cryptor.hpp"
#include "rtc/bridge/key_provider.hpp"

namespace kest::rtc::bridge {

struct EncryptedPacket {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> iv;
  std::uint32_t key_index = 0;
};

class DataPacketCryptor {
 public:
  static constexpr const char* type_name = "DataPacketCryptor";

  // `algorithm` as for frame cryptors.
  DataPacketCryptor(std::int32_t algorithm, const KeyProvider& key_provider);

  // Throws "Failed to encrypt data packet: " and the engine's message.
  EncryptedPacket encrypt(const std::string& participant_id, std::uint32_t key_index,
                          const std::vector<std::uint8_t>& data) const;
  // Only the low 8 bits of the key index reach the engine, whose packets
  // carry one byte. Throws "Failed to decrypt data packet: " and the engine's message.
  std::vector<std::uint8_t> decrypt(const std::string& participant_id, const EncryptedPacket& packet) const;

 private:
  std::shared_ptr<engine::crypto::DataPacketCryptor> engine_;
};

}  // namespace kest::rtc::bridge
