#pragma once
// End-to-end encryption of data packets as every LiveKit client does it:
// AES-GCM over the whole payload with a random 12-byte IV, no additional
// data; the IV and key index travel beside the ciphertext. Decryption
// ratchets the key forward up to the provider's window, as frames do. Runs
// on the caller's thread; the key provider guards its keys.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/crypto/frame_crypto_transformer.hpp"
#include "engine/crypto/key_provider.hpp"

namespace kest::engine::crypto {

struct EncryptedPacket {
  std::vector<std::uint8_t> data;  // ciphertext and tag
  std::vector<std::uint8_t> iv;
  std::uint8_t key_index = 0;
};

class DataPacketCryptor {
 public:
  DataPacketCryptor(FrameCryptorAlgorithm algorithm, std::shared_ptr<KeyProvider> key_provider)
      : algorithm_(algorithm), key_provider_(std::move(key_provider)) {}

  // Errors are plain messages that name no key material.
  // An index outside the key ring is an error, not cut to a byte.
  std::expected<EncryptedPacket, std::string> encrypt(const std::string& participant_id, int key_index,
                                                      std::span<const std::uint8_t> data);
  std::expected<std::vector<std::uint8_t>, std::string> decrypt(const std::string& participant_id,
                                                                const EncryptedPacket& packet);

 private:
  const FrameCryptorAlgorithm algorithm_;
  const std::shared_ptr<KeyProvider> key_provider_;
};

}  // namespace kest::engine::crypto
