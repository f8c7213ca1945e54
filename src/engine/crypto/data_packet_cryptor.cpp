/*
 * Seals and opens single payloads with AES-GCM under a participant's key. Both directions take the
 * participant's handler from the key provider and a key set from its ring. Encryption uses that
 * key as it stands, while decryption goes through the handler's open, which may also try ratcheted
 * successors. Failures come back as messages.
 */
#include "engine/crypto/data_packet_cryptor.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

namespace kest::engine::crypto {

namespace {

constexpr const char* kUnsupported = "unsupported algorithm";

// Relies on decrypt having checked both lengths: the subtraction needs at least 16 bytes of data,
// and the fixed-size view needs a 12-byte IV. A 20-byte packet gives 4 bytes of plaintext.
std::optional<std::vector<std::uint8_t>> open_packet(AesGcm& key, const EncryptedPacket& packet) {
  std::vector<std::uint8_t> plain(packet.data.size() - kGcmTagSize);
  const std::span<const std::uint8_t, kGcmIvSize> iv(packet.iv.data(), kGcmIvSize);
  if (!key.open(iv, {}, packet.data, plain.data())) return std::nullopt;
  return plain;
}

}  // namespace

std::expected<EncryptedPacket, std::string> DataPacketCryptor::encrypt(const std::string& participant_id, int key_index,
                                                                       std::span<const std::uint8_t> data) {
  if (algorithm_ != FrameCryptorAlgorithm::AesGcm) return std::unexpected(kUnsupported);
  const auto key = key_provider_->key_handler(participant_id)->key_set(key_index);
  if (!key) return std::unexpected(fmt::format("no key at index {}", key_index));
  EncryptedPacket packet;
  // The cast loses nothing, because key_set found a key at this index and a ring has at most 256
  // slots.
  packet.key_index = static_cast<std::uint8_t>(key_index);
  packet.iv.resize(kGcmIvSize);
  if (RAND_bytes(packet.iv.data(), static_cast<int>(kGcmIvSize)) != 1)
    return std::unexpected("no random bytes for the IV");
  packet.data.resize(data.size() + kGcmTagSize);
  const std::span<const std::uint8_t, kGcmIvSize> iv(packet.iv.data(), kGcmIvSize);
  if (!key->cipher().seal(iv, {}, data, packet.data.data())) return std::unexpected("encryption failed");
  return packet;
}

std::expected<std::vector<std::uint8_t>, std::string> DataPacketCryptor::decrypt(const std::string& participant_id,
                                                                                 const EncryptedPacket& packet) {
  if (algorithm_ != FrameCryptorAlgorithm::AesGcm) return std::unexpected(kUnsupported);
  if (packet.iv.size() != kGcmIvSize) return std::unexpected(fmt::format("IV of {} bytes", packet.iv.size()));
  if (packet.data.size() < kGcmTagSize) return std::unexpected("packet shorter than its tag");
  const auto handler = key_provider_->key_handler(participant_id);
  const auto key = handler->key_set(packet.key_index);
  if (!key) return std::unexpected(fmt::format("no key at index {}", packet.key_index));
  // The lambda can run several times, once for the current key and once per ratchet step, so each
  // try gets a fresh buffer.
  auto opened = handler->open(packet.key_index, key, [&](AesGcm& cipher) { return open_packet(cipher, packet); });
  if (opened) return std::move(opened->plain);
  return std::unexpected("authentication failed");
}

}  // namespace kest::engine::crypto
